/*
 * Turns the pair lists of the reception pages into the run's receive data.
 * immediateNotificationParser reads the upload-result and receipt pages. uketsukeKekkaParse reads
 * the reception-result page, taking its label-value lines from getUketsukeKekkaDictionary and its
 * notice list from getReceiveNoticeDetailList. Each parser reports its outcome as a usage-summary
 * number and a ResultCode, and some server errors trigger a follow-up request through the run.
 */
#include "ReceptionResults.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace torvane {

using platform::Value;

namespace {

// Labels in the order the page first names them; a later value under a label replaces the earlier.
class NoticeLines {
public:
    void put(const std::string& label, const std::string& value) {
        // For example, put("A","1"), put("B","2"), put("A","3") gives A=3 then B=2: the first
        // position of a label is kept while its value is replaced.
        const auto [at, added] = index_.try_emplace(label, lines_.size());
        if (added)
            lines_.emplace_back(label, value);
        else
            lines_[at->second].second = value;
    }
    const std::vector<std::pair<std::string, std::string>>& lines() const { return lines_; }

private:
    std::vector<std::pair<std::string, std::string>> lines_;
    std::unordered_map<std::string, std::size_t> index_;
};

bool resultCodeIsZero(const ReceptionContext& run) {
    const Value code = run.receiveDataValue("ResultCode");
    // A missing (null) ResultCode counts as non-zero.
    return !code.isNull() && code.integerValue() == 0;
}

}  // namespace

// Blank means empty, one ASCII space, or one ideographic space (U+3000).
bool isBlankText(std::string_view text) { return text.empty() || text == " " || text == "\u3000"; }

void immediateNotificationParser(ReplyPairs pairs, ReceptionContext& run) {
    NoticeLines notice;
    std::string uploadLabel, receiptLabel;
    // Each value tag pairs with the last label tag seen. A value before any label is dropped,
    // because the label is still empty, and one label can carry several values in turn.
    for (const auto& [tag, text] : pairs) {
        if (tag == "XHC060") uploadLabel = text;
        if (tag == "XHC070" && !uploadLabel.empty()) notice.put(uploadLabel, text);
        if (tag == "XHC160") run.setReceiveDataValue("ReceiptNo", Value(text));
        if (tag == "XHC170") run.setReceiveDataValue("TetsuzukiID", Value(text));
        if (tag == "XEC050") receiptLabel = text;
        if (tag == "XEC060" && !receiptLabel.empty()) notice.put(receiptLabel, text);
    }

    const std::int64_t step = run.step();
    for (const auto& [label, value] : notice.lines()) {
        if (label == kReceiptTimeLabel) {
            run.setReceiveDataValue("ReceiptTime", Value(value));
            continue;
        }
        // Only a non-blank error-info line changes the result: ResultCode becomes 413199 and the
        // server message is composed with codes 1 and 4.
        if (label != kErrorInfoLabel || isBlankText(value)) continue;
        run.setReceiveDataValue("ResultCode", Value(413199));
        run.composeServerMessage(value, 1, 4);
        const bool huu0176 = value.starts_with("HUU0176E");
        // For these two message prefixes, summary 11 is sent and the hand-over token is posted to
        // URL 0 or URL 8. The return skips both the remaining lines and the final summary.
        if (huu0176 || value.starts_with("HUU0251E")) {
            // The server asks for the page again with the current hand-over token.
            run.sendRunningSummary(11);
            run.postForm({{"oStHktgInf", run.hktgInfo().value_or("")}}, run.url(huu0176 ? 0 : 8));
            return;
        }
        // On step 8 with a non-zero code, the quit page is shown and ResultCode is forced to -1.
        if (step == 8 && !resultCodeIsZero(run)) {
            run.showQuitPage(run.composeServerMessage(value, 1, 8));
            run.setReceiveDataValue("ResultCode", Value(-1));
        }
    }

    // For example, step 8 with ResultCode 0 sends 15, and with a failure 16. Any other step sends
    // 9 or 10.
    if (resultCodeIsZero(run))
        run.sendRunningSummary(step == 8 ? 15 : 9);
    else
        run.sendRunningSummary(step == 8 ? 16 : 10);
}

bool uketsukeKekkaParse(ReplyPairs pairs, ReceptionContext& run) {
    // Returns false, writing nothing, when the page lacks the result-page tag.
    if (!searchXMLTag(pairs, std::string_view("XU00S100"))) return false;
    const std::string token = getXMLElement(pairs, "XJB020");
    run.setReceiveDataValue("TransferInfo", Value(token));
    run.setReceiveDataValue("ReceiveNoticeDetailList", Value(getReceiveNoticeDetailList(pairs)));
    const Value::Dictionary lines = getUketsukeKekkaDictionary(pairs, run);
    const std::int64_t step = run.step();

    const auto error = lines.find(std::string(kErrorInfoLabel));
    // With no error line: summary 17 on step 9, otherwise 12, and ResultCode 0.
    if (error == lines.end()) {
        run.sendRunningSummary(step == 9 ? 17 : 12);
        run.setReceiveDataValue("NoticeErrInfo", Value(""));
        run.setReceiveDataValue("ResultCode", Value(0));
    } else {
        run.sendRunningSummary(step == 9 ? 18 : 13);
        const std::string info = error->second.stringValue();
        run.setReceiveDataValue("NoticeErrInfo", Value(info));
        // A not-yet-received notice sets the disagreement flag and stores the page's XJC330 link
        // in the shared data, leaving ResultCode untouched. Any other error sets ResultCode to
        // 418199.
        if (info.starts_with(kNotYetReceived)) {
            run.setReceiveDataValue("DisagreementErrorFlg", Value("1"));
            run.updateShareData(token, "SU00S100", getXMLElement(pairs, "XJC330"), std::nullopt);
        } else {
            run.setReceiveDataValue("DisagreementErrorFlg", Value("0"));
            run.setCodeErrHasReceiveNoticeInfoFlg();
            run.setReceiveDataValue("ResultCode", Value(418199));
        }
    }

    // The return value tells whether the page carries the direct-filing block.
    const bool direct = searchXMLTag(pairs, std::string_view("XJD470"));
    if (direct) {
        const std::string directUrl = getXMLElement(pairs, "XJD550");
        run.setReceiveDataValue("DirectReceiptNo", Value(getXMLElement(pairs, "XJD500")));
        run.setReceiveDataValue("DirectURL", Value(directUrl));
        run.setReceiveDataValue("DirectTetsuzukiID", Value(getXMLElement(pairs, "XJD510")));
        run.updateShareData(token, "SU00S100", directUrl, std::nullopt);
    }

    // A line missing from the page removes its key.
    const auto line = [&](std::string_view label) {
        const auto it = lines.find(std::string(label));
        return it == lines.end() ? Value() : it->second;
    };
    run.setReceiveDataValue("ReceiptNo", line(kReceiptNoLabel));
    run.setReceiveDataValue("ReceiptTime", line(kReceiptTimeLabel));
    // TetsuzukiID is set to empty only when it is still null, so a value stored earlier from
    // XHC170 is kept.
    if (run.receiveDataValue("TetsuzukiID").isNull()) run.setReceiveDataValue("TetsuzukiID", Value(""));
    return direct;
}

Value::Dictionary getUketsukeKekkaDictionary(ReplyPairs pairs, ReceptionContext& run) {
    Value::Dictionary lines;
    std::optional<std::string> label;
    std::optional<std::string> error;
    for (const auto& [tag, text] : pairs) {
        if (tag == "XJB020") {
            run.updateShareData(text, std::nullopt, std::nullopt, std::nullopt);
        } else if (tag == "ULA00020") {
            // The label is replaced on every label tag. Values that follow it belong to it until
            // the next one.
            label = text;  // a blank label too
        } else if (tag == "ULA00030") {
            // A value before any label has nowhere to go.
            if (isBlankText(text) || !label) continue;
            if (*label == kErrorInfoLabel) {
                // checkInfo is 2 when the text contains "HUBH", otherwise 1. Each composed message
                // has its line ends turned into <BR>, and the messages are joined with <BR>: two
                // error values a and b give "a<BR>b".
                const std::int32_t checkInfo = text.find("HUBH") != std::string::npos ? 2 : 1;
                const std::string piece =
                    platform::text::replacingOccurrences(run.composeServerMessage(text, checkInfo, 5), "\n", "<BR>");
                if (error)
                    error->append("<BR>").append(piece);
                else
                    error = piece;
            } else {
                lines[*label] = Value(text);
            }
        }
    }
    // The joined error text is stored under its label once, after all pairs are read.
    if (error) lines[std::string(kErrorInfoLabel)] = Value(*error);
    return lines;
}

Value::Array getReceiveNoticeDetailList(ReplyPairs pairs) {
    Value::Array notice;
    std::optional<std::string> label;
    for (const auto& [tag, text] : pairs) {
        // Blank texts are skipped before the tag check. A blank label therefore keeps the previous
        // label, unlike in getUketsukeKekkaDictionary. Each entry is a two-item [label, value]
        // array in page order.
        if (isBlankText(text)) continue;
        if (tag == "ULA00020")
            label = text;
        else if (tag == "ULA00030" && label)
            notice.emplace_back(Value::Array{Value(*label), Value(text)});
    }
    return notice;
}

}  // namespace torvane
