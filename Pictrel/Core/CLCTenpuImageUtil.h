#pragma once
// Output paths of decoded files (with optional random sub-folders), their folders, and the
// current date and time as text.

#include <string>

namespace pictrel {

class CLCTenpuImageUtil {
public:
    virtual ~CLCTenpuImageUtil();

    // The current local time in the date format, then a blank and the time format when given.
    static std::string Now(const char* dateFormat, const char* timeFormat);
    // `length` random decimal digits (at most 1000); empty for a length below 1.
    static bool MakeRandomStringNum(int length, std::string& out);
    // base / folder (when given) / random digits (when digits >= 1) / name. With digits, the
    // random folder is made here, exclusively: a name in use is never taken, so two calls
    // never share a folder; up to `trials` names are tried.
    static bool CreateFilePath(const char* base, const char* folder, const char* name, int digits, int trials,
                               bool overwrite, std::string& out);
    // Makes the folder that holds `path`.
    static bool MakeDirectory(const char* path);

    // A relative path of plain names: no "..", no leading "/", valid UTF-8. A single name when
    // `single` is set (no "/" at all).
    static bool IsPlainRelativePath(const std::string& path, bool single);
    // Whether `path` lies below the absolute folder `base` with no link or non-folder among
    // its existing levels, and its last level, when it exists, a regular file.
    static bool IsBelowWithoutLinks(const std::string& base, const std::string& path);
};

}  // namespace pictrel
