// The header of an RFC 5424 message ("<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD MSG")
// and the message text it becomes: the fields past the host name read like a BSD tag, so
// rules written for RFC 3164 senders keep matching.
#pragma once

#include <string>
#include <string_view>

#include "platform/Clock.h"

namespace corvane::syslog {

// Views into the decoded text; an empty view is a nil ("-") or missing field.
struct Rfc5424Header {
    bool HasTimeStamp = false;
    // Turned into local time; milliseconds from the fraction of a second.
    platform::LocalDateTime TimeStamp;
    std::string_view Hostname;
    std::string_view AppName;
    std::string_view ProcId;
    std::string_view MsgId;
    // The elements as sent, brackets and escapes included. Structured data that does not close
    // (cut at the length limit, say) runs to the end of the text.
    std::string_view StructuredData;
    // Without the UTF-8 byte order mark that may start it.
    std::string_view Message;
};

// afterPri: the text right after "<PRI>". False when it is no RFC 5424 header (another
// version, a field missing or holding bytes other than printable ASCII, a time stamp that is
// no date): the caller then decodes it as RFC 3164.
bool DecodeRfc5424Header(std::string_view afterPri, Rfc5424Header& header);

// Writes the message text: "APP-NAME[PROCID]: MSGID [SD] MSG", each nil field left out with
// its separator ("APP-NAME: MSG" without PROCID, MSGID and SD; no tag without APP-NAME and
// PROCID).
void AssignRfc5424Text(const Rfc5424Header& header, std::string& text);

}  // namespace corvane::syslog
