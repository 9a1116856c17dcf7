/*
 * Takes over libxml2's generic and structured error handlers for its lifetime and gathers their
 * messages into one capped buffer. The destructor puts back the saved handlers and then logs that
 * buffer once, with its numbers masked.
 */
#include "LibraryMessages.h"

#include <cstdarg>
#include <cstdio>

#include "CLCDebugDump.h"

namespace NORVO_LIB_NS {

namespace {
// A record holds at most this much; a document that yields more messages is cut short.
constexpr std::size_t kMaxText = 64 * 1024;
}  // namespace

LibraryMessages::LibraryMessages()
    : genericBefore_(xmlGenericError),
      genericContextBefore_(xmlGenericErrorContext),
      structuredBefore_(xmlStructuredError),
      structuredContextBefore_(xmlStructuredErrorContext),
      logging_(CLCDebugDump::IsOutputLog()) {
    xmlSetGenericErrorFunc(this, generic);
    xmlSetStructuredErrorFunc(this, structured);
}

LibraryMessages::~LibraryMessages() {
    xmlSetStructuredErrorFunc(structuredContextBefore_, structuredBefore_);
    xmlSetGenericErrorFunc(genericContextBefore_, genericBefore_);
    if (!text_.empty()) {
        CLCDebugDump::OutputLog(__FILE_NAME__, __LINE__, "libxml2", CLCDebugDump::MaskNumbers(text_).c_str());
    }
}

void LibraryMessages::append(const std::string& text) {
    if (!logging_ || text_.size() >= kMaxText) return;
    // Text past the cap is cut off; with 65,000 bytes held, a 1,000-byte message keeps only its
    // first 536 bytes.
    text_.append(text, 0, kMaxText - text_.size());
}

void LibraryMessages::generic(void* context, const char* format, ...) {
    auto* self = static_cast<LibraryMessages*>(context);
    if (!self || !format || !self->logging_) return;
    char buffer[2048];
    va_list args;
    va_start(args, format);
    // A message longer than the buffer is truncated to 2,047 bytes; n is the full length, so a
    // truncated message is still appended.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) self->append(buffer);
}

void LibraryMessages::structured(void* context, xmlErrorPtr error) {
    auto* self = static_cast<LibraryMessages*>(context);
    if (!self || !error || !self->logging_) return;
    std::string line;
    if (error->file) line += std::string(error->file) + ":" + std::to_string(error->line) + ": ";
    line += error->level == XML_ERR_WARNING ? "warning: " : "error: ";
    line += error->message ? error->message : "(no message)\n";
    // Each message ends in a newline, so the messages in the record stay one per line.
    if (line.back() != '\n') line += '\n';
    self->append(line);
}

}  // namespace NORVO_LIB_NS
