/*
 * Reads an X.509 certificate into a CLCertificateInfo record: subject and issuer as display
 * strings and per-RDN lists, the serial number in hex, the validity dates in local time, and the
 * subject and issuer alternative names. getX509Data drives it. Name entries come from
 * getX509NameList and are joined by convertX509NAMEList2DirName, which quotes values with
 * convNameData. Alternative names pass through getExtensionData, getExtensionAltName (getOtherName
 * for other names) and getExtensionX509Name. The constructor's two tables supply labels; most
 * failures are logged through CLCDebugDump and give empty strings.
 */
#include "CLCertificateBase.h"

#include <openssl/objects.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <regex>

#include "CLCDebugDump.h"

namespace NORVO_LIB_NS {

namespace {

// Logs with the source file name and the line of the call site.
#define LOG_BASE(method, message) CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, (method), (message))

// Converts any ASN.1 string type to UTF-8; a failed conversion gives an empty string, and the
// buffer OpenSSL allocates is freed after the copy.
std::string utf8Value(const ASN1_STRING* s) {
    unsigned char* out = nullptr;
    int n = ASN1_STRING_to_UTF8(&out, s);
    if (n < 0) return {};
    std::string text(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return text;
}

// Raw content bytes with no conversion; a negative length is taken as none.
std::string bytesOf(const ASN1_STRING* s) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<std::size_t>(std::max(0, ASN1_STRING_length(s))));
}

// With noName the dotted numeric form is always given, otherwise the short name where OpenSSL
// knows one. OBJ_obj2txt answers the full length even when the buffer cut the text, so the copy is
// clamped to the at most 1023 characters written.
std::string objectText(const ASN1_OBJECT* obj, bool noName) {
    char buf[1024];
    int n = OBJ_obj2txt(buf, sizeof buf, obj, noName ? 1 : 0);
    if (n < 0) return {};
    return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// Deleter, so the decoded name stack is freed on every return path of getExtensionData.
struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* g) const { GENERAL_NAMES_free(g); }
};

}  // namespace

// m_generalNames maps a GENERAL_NAME type to the label used when an entry has none of its own;
// m_labels maps an OpenSSL short name or object text to the label shown, and names absent from it
// pass through label unchanged.
CLCertificateBase::CLCertificateBase()
    : m_generalNames{{0, "Other Name"},     {1, "RFC822 Name"},   {2, "DNS Name"},
                     {3, "X400Address"},    {4, "Directory Name"}, {5, "EDIParty Name"},
                     {6, "URL"},            {7, "IP Address"},    {8, "Registered ID"}},
      m_labels{{"ST", "S"},
               {"serialNumber", "SERIALNUMBER"},
               {"title", "T"},
               {"givenName", "G"},
               {"initials", "I"},
               {"generationQualifier", "2.5.4.44"},
               {"emailAddress", "E"},
               {"UID", "OID.0.9.2342.19200300.100.1.1"},
               {"RegisterdID", "Registered ID"},
               {"X509v3 Subject Alternative Name", "サブジェクトの別名"}} {}

CLCertificateBase::~CLCertificateBase() { dropUserCertificate(); }

// Takes a reference of its own, so the caller still frees its pointer. The old certificate is
// released first; on null or a failed X509_up_ref the object ends up holding none.
void CLCertificateBase::setUserCertificate(X509* cert) {
    dropUserCertificate();
    if (cert && X509_up_ref(cert) == 1) m_pUserCertificate = cert;
}

// With no certificate held X509_free gets null, which OpenSSL ignores; resetting to null keeps a
// later call from freeing again.
void CLCertificateBase::dropUserCertificate() {
    X509_free(m_pUserCertificate);
    m_pUserCertificate = nullptr;
}

std::string CLCertificateBase::label(const std::string& name) const {
    auto it = m_labels.find(name);
    return it == m_labels.end() ? name : it->second;
}

// False without a certificate; otherwise compares the NID of the certificate's signature algorithm
// with `nid`.
bool CLCertificateBase::IsEqualSignatureAlgorithm(int nid) const {
    if (!m_pUserCertificate) {
        LOG_BASE("CLCertificateBase::IsEqualSignatureAlgorithm", "m_pUserCertificate is NULL.");
        return false;
    }
    return X509_get_signature_nid(m_pUserCertificate) == nid;
}

int CLCertificateBase::getX509Data(X509* cert, CLCertificateInfo& info) {
    std::vector<std::string> rdns;
    // rdns gets the RDN texts in encoded order without C and O RDNs; reversing makes the list
    // follow the display string, which shows the last RDN first.
    info.SetSubject(convertX509NAMEList2DirName(getSubjectList(cert), rdns));
    info.SetSubjectList(std::vector<std::string>(rdns.rbegin(), rdns.rend()));
    // Cleared so the issuer list does not carry the subject's entries.
    rdns.clear();
    info.SetIssuer(convertX509NAMEList2DirName(getIssuerList(cert), rdns));
    info.SetIssuerList(std::vector<std::string>(rdns.rbegin(), rdns.rend()));
    info.SetSerialNumber(getSerialNumber(cert));
    info.SetNotBeforeTime(getNotBeforeTime(cert));
    info.SetNotAfterTime(getNotAfterTime(cert));

    std::vector<EXTENSION_VALUE> subject, issuer;
    // The alternative-name fields are set only when getExtensionData succeeds and the extension
    // gave entries; on failure neither is set, and the result stays 0 in every case.
    if (getExtensionData(cert, subject, issuer)) {
        std::vector<std::string> list;
        if (!subject.empty()) {
            info.SetSubjectAltName(getExtensionX509Name(subject, list));
            info.SetSubjectAltNameList(list);
        }
        if (!issuer.empty()) {
            list.clear();
            info.SetIssuerAltName(getExtensionX509Name(issuer, list));
            info.SetIssuerAltNameList(list);
        }
    } else {
        LOG_BASE("CLCertificateBase::getX509Data", "getExtensionData() return false.");
    }
    return 0;
}

std::vector<X509NAME> CLCertificateBase::getSubjectList(X509* cert) const {
    return getX509NameList(cert ? X509_get_subject_name(cert) : nullptr);
}

std::vector<X509NAME> CLCertificateBase::getIssuerList(X509* cert) const {
    return getX509NameList(cert ? X509_get_issuer_name(cert) : nullptr);
}

std::vector<X509NAME> CLCertificateBase::getX509NameList(const X509_NAME* name) const {
    std::vector<X509NAME> list;
    if (!name) return list;
    // Entries come in encoded order; a multi-valued RDN gives several entries sharing one set
    // index.
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* obj = X509_NAME_ENTRY_get_object(entry);
        X509NAME item;
        item.nid = OBJ_obj2nid(obj);
        // An OID OpenSSL does not know has NID_undef, and its label is then the dotted number
        // passed through m_labels.
        const char* sn = item.nid == NID_undef ? nullptr : OBJ_nid2sn(item.nid);
        item.label = label(sn ? std::string(sn) : objectText(obj, true));
        item.value = utf8Value(X509_NAME_ENTRY_get_data(entry));
        item.setIndex = X509_NAME_ENTRY_set(entry);
        list.push_back(std::move(item));
    }
    return list;
}

std::string CLCertificateBase::convertX509NAMEList2DirName(const std::vector<X509NAME>& names,
                                                          std::vector<std::string>& rdns) const {
    std::string display;
    std::string current;
    int currentFirstNid = 0;
    // Closes the current RDN: it is kept in rdns unless its first attribute is C or O, and is
    // prepended to the display, so the display runs from the last RDN to the first.
    auto finish = [&] {
        if (current.empty()) return;
        if (currentFirstNid != NID_countryName && currentFirstNid != NID_organizationName) rdns.push_back(current);
        display = display.empty() ? current : current + ", " + display;
        current.clear();
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string item = names[i].label + "=" + convNameData(names[i].value);
        // Consecutive entries with one set index form one RDN. For C=AA, O=Org, OU=Unit, then
        // CN=Name and serialNumber=7 in one set, the display is "CN=Name + SERIALNUMBER=7,
        // OU=Unit, O=Org, C=AA" and rdns is ["OU=Unit", "CN=Name + SERIALNUMBER=7"].
        if (i > 0 && names[i].setIndex == names[i - 1].setIndex && !current.empty()) {
            current += " + " + item;
        } else {
            finish();
            current = item;
            currentFirstNid = names[i].nid;
        }
    }
    finish();
    return display;
}

// A value holding a double quote is wrapped in quotes with each quote doubled: a"b gives "a""b".
// Otherwise a value holding one of , = + < > # ; or a newline, or starting or ending with a space
// or tab, is wrapped without escaping: " x" stays as its text inside quotes.
std::string CLCertificateBase::convNameData(const std::string& value) {
    if (value.find('"') != std::string::npos) {
        std::string quoted = "\"";
        for (char c : value) {
            quoted += c;
            if (c == '"') quoted += '"';
        }
        return quoted + "\"";
    }
    // Function-local statics, so the patterns are compiled once per process.
    static const std::regex special(".*[,=+<>#;\\n].*");
    static const std::regex leading("[ \\t]+.*");
    static const std::regex trailing(".*[ \\t]+");
    if (std::regex_match(value, special) || std::regex_match(value, leading) || std::regex_match(value, trailing))
        return "\"" + value + "\"";
    return value;
}

// Uppercase hex of the stored bytes, with "00" added when the top bit of the first byte is set:
// bytes 8A 01 give "008A01", bytes 01 2C give "012C". A zero length or no certificate gives an
// empty string and a log line.
std::string CLCertificateBase::getSerialNumber(X509* cert) const {
    const ASN1_INTEGER* serial = cert ? X509_get0_serialNumber(cert) : nullptr;
    int length = serial ? ASN1_STRING_length(serial) : 0;
    if (length <= 0) {
        std::string message = "serialNumber size=" + std::to_string(length);
        LOG_BASE("CLCertificateBase::getSerialNumber", message.c_str());
        return {};
    }
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    static const char hex[] = "0123456789ABCDEF";
    std::string text = (bytes[0] & 0x80) ? "00" : "";
    for (int i = 0; i < length; ++i) {
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 15];
    }
    return text;
}

std::string CLCertificateBase::getNotBeforeTime(X509* cert) const {
    return cert ? getTimeData(X509_get0_notBefore(cert)) : std::string();
}

std::string CLCertificateBase::getNotAfterTime(X509* cert) const {
    return cert ? getTimeData(X509_get0_notAfter(cert)) : std::string();
}

// Parses the time's own text and answers "yyyy/MM/dd HH:mm:ss" in the process's local time zone,
// with a GeneralizedTime fraction appended as written; any other type, or text the patterns do not
// match, gives an empty string.
std::string CLCertificateBase::getTimeData(const ASN1_TIME* time) {
    const char* method = "CLCertificateBase::getTimeData";
    if (!time) return {};
    const int type = ASN1_STRING_type(time);
    const std::string text = bytesOf(time);
    std::smatch m;
    struct tm t {};
    long offset = 0;
    std::string fraction;
    bool ok = false;
    if (type == V_ASN1_UTCTIME) {
        // The seconds group is optional; when it is absent tm_sec becomes 0.
        static const std::regex zulu(R"((\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})*Z)");
        static const std::regex zone(R"((\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})*(\+|-)(\d{2})(\d{2}))");
        bool z = std::regex_match(text, m, zulu);
        if (z || std::regex_match(text, m, zone)) {
            int yy = std::stoi(m[1]);
            // Two-digit years 50 to 99 become 1950 to 1999, and 00 to 49 become 2000 to 2049.
            t.tm_year = (yy > 49 ? 1900 + yy : 2000 + yy) - 1900;
            // Offset in seconds, positive east of UTC: +0930 gives 34200 and -0100 gives -3600.
            if (!z) offset = (std::stol(m[8]) * 3600 + std::stol(m[9]) * 60) * (m[7] == "+" ? 1 : -1);
            ok = true;
        } else {
            std::string message = "INVALID UTC format" + text;
            LOG_BASE(method, message.c_str());
        }
    } else if (type == V_ASN1_GENERALIZEDTIME) {
        static const std::regex zulu(R"((\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})*(\.\d+)*Z)");
        static const std::regex zone(R"((\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})*(\.\d+)*(\+|-)(\d{2})(\d{2}))");
        bool z = std::regex_match(text, m, zulu);
        if (z || std::regex_match(text, m, zone)) {
            t.tm_year = std::stoi(m[1]) - 1900;
            // The fraction keeps its dot, such as ".25", and is empty when absent.
            fraction = m[7];
            if (!z) offset = (std::stol(m[9]) * 3600 + std::stol(m[10]) * 60) * (m[8] == "+" ? 1 : -1);
            ok = true;
        } else {
            std::string message = "INVALID GeneraliedTime format" + text;
            LOG_BASE(method, message.c_str());
        }
    }
    if (!ok) {
        std::string message = "getUTCTime/getGeneraliedTime return false. ASN1_TIME type=" + std::to_string(type);
        LOG_BASE(method, message.c_str());
        return {};
    }
    // Groups 2 to 6 hold month, day, hour, minute and second at the same positions in all four
    // patterns, so both branches share this filling.
    t.tm_mon = std::stoi(m[2]) - 1;
    t.tm_mday = std::stoi(m[3]);
    t.tm_hour = std::stoi(m[4]);
    t.tm_min = std::stoi(m[5]);
    t.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
    // timegm reads the fields as UTC; subtracting the offset turns the stated local time into UTC,
    // so a value reading 09:00 with +0900 becomes 00:00 UTC.
    const time_t gmt = timegm(&t) - offset;
    struct tm local {};
    char buf[64];
    std::size_t n = 0;
    // A failed localtime_r leaves n at 0, handled like a failed strftime.
    if (localtime_r(&gmt, &local)) n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
    if (n == 0) {
        std::string message = "strftime() faile. ASN1_TIME(str)=" + text + " : GMT=" + std::to_string(gmt);
        LOG_BASE(method, message.c_str());
        return {};
    }
    return std::string(buf, n) + fraction;
}

// A missing or undecodable extension, for which X509_get_ext_d2i returns null, is only logged and
// leaves its vector empty. False comes only from a name that cannot be shown, and `subject` may
// already hold entries by then.
bool CLCertificateBase::getExtensionData(X509* cert, std::vector<EXTENSION_VALUE>& subject,
                                         std::vector<EXTENSION_VALUE>& issuer) const {
    const char* method = "CLCertificateBase::getExtensionData";
    if (!cert) return false;
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) {
        LOG_BASE(method, "X509_get_ext_d2i(subjectAltName) return NULL.");
    } else if (!getExtensionAltName(names.get(), subject)) {
        LOG_BASE(method, "getExtensionAltName(subjectAltName) return false.");
        return false;
    }
    names.reset(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_issuer_alt_name, nullptr, nullptr)));
    if (!names) {
        LOG_BASE(method, "X509_get_ext_d2i(issuerAltName) return NULL.");
    } else if (!getExtensionAltName(names.get(), issuer)) {
        LOG_BASE(method, "getExtensionAltName(issuerAltName) return false.");
        return false;
    }
    return true;
}

bool CLCertificateBase::getExtensionAltName(GENERAL_NAMES* names, std::vector<EXTENSION_VALUE>& out) const {
    const char* method = "CLCertificateBase::getExtensionAltName";
    // Walks the names from last to first. type and keyNumber both start as the general-name type;
    // getOtherName and directory attributes replace keyNumber with a NID, which
    // getExtensionX509Name tests against 0.
    for (int i = sk_GENERAL_NAME_num(names) - 1; i >= 0; --i) {
        GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        EXTENSION_VALUE entry;
        entry.type = name->type;
        entry.keyNumber = name->type;
        auto table = m_generalNames.find(name->type);
        if (table != m_generalNames.end()) entry.label = table->second;
        switch (name->type) {
        case GEN_OTHERNAME:
            // One unsupported or unreadable name fails the whole extension, and getX509Data then
            // sets neither alternative name.
            if (!getOtherName(name, entry)) {
                LOG_BASE(method, "getOtherName() return false.");
                return false;
            }
            break;
        case GEN_EMAIL:
        case GEN_DNS:
        case GEN_URI:
            entry.value = bytesOf(name->d.ia5);
            break;
        case GEN_X400:
            LOG_BASE(method, "UNSUPPORT ERROR:GEN_X400");
            return false;
        // Each attribute becomes an entry of its own, keyed by its NID and typed GEN_DIRNAME so
        // that its value is quoted later; continue skips pushing the general entry.
        case GEN_DIRNAME:
            for (const X509NAME& a : getX509NameList(name->d.directoryName)) {
                EXTENSION_VALUE attribute;
                attribute.keyNumber = a.nid;
                attribute.label = a.label;
                attribute.type = GEN_DIRNAME;
                attribute.value = a.value;
                out.push_back(std::move(attribute));
            }
            continue;
        case GEN_EDIPARTY:
            LOG_BASE(method, "UNSUPPORT ERROR:GEN_EDIPARTY");
            return false;
        case GEN_IPADD: {
            // Only the first four bytes are shown; a shorter address shows what it has.
            const std::string bytes = bytesOf(name->d.ip);
            std::string text;
            for (std::size_t k = 0; k < std::min<std::size_t>(4, bytes.size()); ++k) {
                if (k) text += '.';
                text += std::to_string(static_cast<unsigned char>(bytes[k]));
            }
            entry.value = text;
            break;
        }
        case GEN_RID:
            // The short name when OpenSSL knows the OID, else the dotted number.
            entry.value = objectText(name->d.rid, false);
            if (entry.value.empty()) {
                LOG_BASE(method, "GENERAL_NAME_get0_otherName() return false.");
                return false;
            }
            break;
        default: {
            std::string message = "UNKNOUN GENERAL_NAME type=" + std::to_string(name->type);
            LOG_BASE(method, message.c_str());
            return false;
        }
        }
        out.push_back(std::move(entry));
    }
    return true;
}

// Shows the value as hex text: the fixed tag byte 0c, a DER length, then the content bytes, each
// written as " %02x". A two-byte value "ab" gives "0c 02 61 62"; boolean, null and object values
// have no string, so their content is empty and they give "0c 00".
bool CLCertificateBase::getOtherName(GENERAL_NAME* name, EXTENSION_VALUE& out) const {
    ASN1_OBJECT* obj = nullptr;
    ASN1_TYPE* value = nullptr;
    if (GENERAL_NAME_get0_otherName(name, &obj, &value) != 1 || !obj || !value) {
        LOG_BASE("CLCertificateBase::getOtherName", "GENERAL_NAME_get0_otherName return false.");
        return false;
    }
    // An OID OpenSSL does not know gives NID_undef, which is 0, sending the entry down the
    // keyNumber-0 branch of getExtensionX509Name.
    out.keyNumber = OBJ_obj2nid(obj);
    out.label = label(objectText(obj, false));
    std::string bytes;
    if (value->type != V_ASN1_BOOLEAN && value->type != V_ASN1_NULL && value->type != V_ASN1_OBJECT &&
        value->value.asn1_string)
        bytes = bytesOf(value->value.asn1_string);
    std::string der;
    // Short form below 128; otherwise 0x80 plus the count of length bytes, then the length
    // big-endian: 300 bytes give 82 01 2c.
    if (bytes.size() < 128) {
        der += static_cast<char>(bytes.size());
    } else {
        std::string n;
        for (std::size_t s = bytes.size(); s; s >>= 8) n.insert(n.begin(), static_cast<char>(s & 0xFF));
        der += static_cast<char>(0x80 + n.size());
        der += n;
    }
    der += bytes;
    char hex[4];
    std::string text = "0c";
    for (unsigned char c : der) {
        std::snprintf(hex, sizeof hex, " %02x", c);
        text += hex;
    }
    out.value = text;
    return true;
}

// Entries with a nonzero keyNumber are joined by commas and listed, except C and O attributes.
// Entries keyed 0 are always listed, and in the text are prefixed by their type name and ":,": an
// other name with an unknown OID 1.2.3 and value "0c 01 41" adds "Other Name:,1.2.3=0c 01 41".
std::string CLCertificateBase::getExtensionX509Name(const std::vector<EXTENSION_VALUE>& entries,
                                                    std::vector<std::string>& list) const {
    std::string text;
    for (const EXTENSION_VALUE& e : entries) {
        auto table = m_generalNames.find(e.type);
        const std::string typeText = table == m_generalNames.end() ? std::string() : table->second;
        std::string item = (e.label.empty() ? typeText : e.label) + "=" +
                           (e.type == GEN_DIRNAME ? convNameData(e.value) : e.value);
        if (e.keyNumber != 0) {
            if (!text.empty()) text += ",";
            text += item;
            if (e.keyNumber != NID_countryName && e.keyNumber != NID_organizationName) list.push_back(item);
        } else {
            list.push_back(item);
            if (!text.empty()) text += ",";
            text += typeText + ":," + item;
        }
    }
    return text;
}

}  // namespace NORVO_LIB_NS
