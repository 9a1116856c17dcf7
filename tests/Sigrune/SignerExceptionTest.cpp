// The signer's result names and its exception's detail code.
#include <gtest/gtest.h>

#include <string>

#include "CLCSignerException.h"

namespace {

using sigrune::CLCSignerException;

// The table has exactly ten entries, and code n maps to names[n], so the loop below checks every
// code from 0 to 9 against this list in order.
TEST(SignerException, ResultNames) {
    const char* names[] = {"S_OK",         "E_ACCESSDENIED", "CRYPT_E_NO_MATCH",     "E_POINTER",
                           "E_FAIL",       "S_NON_TARGET",   "E_INVALIDARG",         "ERROR_FILE_NOT_FOUND",
                           "ERROR_INVALID_PASSWORD", "E_CARDLOCK"};
    ASSERT_EQ(sigrune::signerResultMap().size(), 10u);
    for (int code = 0; code < 10; ++code) EXPECT_STREQ(sigrune::signerResultName(code), names[code]) << code;
    // A code outside the table is a failure, never an empty or made-up name.
    EXPECT_STREQ(sigrune::signerResultName(10), "E_FAIL");
    // Negative codes take the same fallback as codes past the end, so both sides of the range are
    // covered.
    EXPECT_STREQ(sigrune::signerResultName(-1), "E_FAIL");
}

TEST(SignerException, DetailCode) {
    struct Row {
        const char* file;
        int32_t line;
        int32_t lastError;
        const char* expected;
    };
    // Each row shows the detail format: a newline, the file's base name without directory or
    // extension, a letter taken from the extension (cpp A, H B, java C, HTML D, anything else or
    // none X), the line zero-padded to five digits (wider lines kept whole, 123456), and the last
    // error left-padded with zeros to ten characters (-1 gives 00000000-1). An empty file name
    // gives an empty detail.
    const Row rows[] = {
        {"/src/Sigrune/CLCertificate/CLCSignature.cpp", 331, 6, "\nCLCSignature-A00331-0000000006"},
        {"abc", 7, 0, "\nabc-X00007-0000000000"},
        {"C:\\x\\y.H", 12, 4, "\ny-B00012-0000000004"},
        {"dir/Page.HTML ", 1, 1, "\nPage-D00001-0000000001"},
        {"dir/Main.java", 123456, 2, "\nMain-C123456-0000000002"},
        {"a.b/c", 5, -1, "\nc-X00005-00000000-1"},
        {"x.mm", 5, 2147483647, "\nx-X00005-2147483647"},
        {"", 5, 1, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CLCSignerException::genarateErrorDetailCode(row.file, row.line, row.lastError), row.expected) << row.file;
    }
}

TEST(SignerException, CarriesItsFieldsAndShowsTheDetailOnlyForTheCatchAllCode) {
    CLCSignerException e("CLCSurface::read", "読めない", "HE19999E", "CLCSurface.cpp", 88, -1);
    CLCSignerException copy = e;
    for (const CLCSignerException* x : {&e, &copy}) {
        EXPECT_STREQ(x->what(), "読めない");
        EXPECT_EQ(x->getErrCode(), "HE19999E");
        EXPECT_EQ(x->getErrDetail(), "\nCLCSurface-A00088-00000000-1");
        EXPECT_EQ(x->getLineNumber(), 88);
        EXPECT_EQ(x->getSrcFileName(), "CLCSurface.cpp");
        EXPECT_EQ(x->getLastErrorCode(), -1);
        EXPECT_EQ(x->getMethodName(), "CLCSurface::read");
    }
    // Only the exact code HE19999E gets a detail; a trailing space, an empty code or any other
    // code leaves it empty.
    for (const char* code : {"HE10001E", "E_FAIL", "", "HE19999E "}) {
        EXPECT_EQ(CLCSignerException("m", "t", code, "CLCSurface.cpp", 88, -1).getErrDetail(), "") << code;
    }
}

TEST(SignerException, ThrowMacroRecordsThePlace) {
    int line = 0;
    try {
        // The macro is on the next line, so its recorded line must be this value plus one; the
        // recorded file is the base name only.
        line = __LINE__ + 1;
        CLC_SIGNER_THROW("CLCSignature::signToXml", "msg", "E_INVALIDARG", sigrune::RESULT_E_INVALIDARG);
    } catch (const CLCSignerException& e) {
        EXPECT_EQ(e.getSrcFileName(), "SignerExceptionTest.cpp");
        EXPECT_EQ(e.getLineNumber(), line);
        // RESULT_E_INVALIDARG is 6, matching names[6] in the first test.
        EXPECT_EQ(e.getLastErrorCode(), 6);
    }
}

}  // namespace
