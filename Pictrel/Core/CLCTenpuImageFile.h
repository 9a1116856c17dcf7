#pragma once
// The workers of the file operations: file checks, reading into base64, decoding into a file
// below the caller's base folder, and opening a file with its viewer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "CLCInputParameterMap.h"

namespace pictrel {

class CLCTenpuImageManager;

class CLCFile {
public:
    CLCFile() = default;
    virtual ~CLCFile();

    // False only for a null path or an unreadable size; existence, readability and size are
    // then available.
    bool Validate(const char* path);
    bool IsFileExists() const { return m_bExists; }
    bool IsFileRead() const { return m_bReadable; }
    int64_t GetFileSize() const { return m_nSize; }
    // Up to `limit` bytes (0: all); the byte count, or -1. The buffer is freed with free.
    int64_t ReadFileData(const char* path, unsigned char** buffer, int64_t limit);
    int WriteFileData(const char* path, const unsigned char* bytes, std::size_t length);
    // The same, the bytes written by `fill` into the open file's descriptor.
    int WriteFileData(const char* path, const std::function<bool(int fd)>& fill);

private:
    bool m_bExists = true;
    bool m_bReadable = true;
    int64_t m_nSize = 0;
};

class CLCTenpuImageFile {
public:
    // A checked base64 text: the count and first bytes of what it decodes to.
    struct DecodedText {
        const std::string* text = nullptr;
        std::size_t length = 0;
        unsigned char head[4] = {};
    };

    CLCTenpuImageFile(CLCTenpuImageManager* manager, CLCInputParameterMap* parameters);
    virtual ~CLCTenpuImageFile();

    virtual bool ExtensionCheck(const char* name);
    virtual bool FormatCheck(const unsigned char* bytes, std::size_t length);

    bool Validate();
    bool CalcBase64EncodeSize();
    bool UpperLimitSizeCheck();
    bool FileReadOnMemory();
    // Checks the whole text of "Base64EncodeString" without holding its bytes.
    bool Base64Decode(DecodedText& decoded);
    // Decodes the checked text into the output file, piece by piece.
    bool FileOutput(const DecodedText& decoded);
    bool ViewAssociationApp();

protected:
    // Sets the manager's code, logs, and answers false.
    bool Fail(const char* code, const char* method, const char* message);
    // The parameter, or "HE90001E" (logged with its name) when it or the store is missing.
    bool Required(const char* name, CLCVariant& out, const char* method);

    CLCTenpuImageManager* m_pManager;
    CLCInputParameterMap* m_pParameters;
    std::string m_strFilePath;
    int64_t m_nFileSize = 0;
};

class CLCTenpuImagePDF : public CLCTenpuImageFile {
public:
    using CLCTenpuImageFile::CLCTenpuImageFile;
    ~CLCTenpuImagePDF() override;

    // A null name means the file named by "FilePath".
    bool ExtensionCheck(const char* name) override;
    // Null bytes mean the first four bytes of the file named by "FilePath".
    bool FormatCheck(const unsigned char* bytes, std::size_t length) override;
};

}  // namespace pictrel
