// decode_report.h - what the user reads of a decode: the reply's picture or the reason there is
// none, in the viewer's words, and where those words go.
#pragma once

#include "decode_client.h"

#include <cstdio>

// The reply's picture, or why there is none, as the viewer shows it. budget is the one that went
// with the request.
void TakeReply(const decodeproto::Reply &reply, const decodeproto::Budget &budget, DecodedPicture &out);

// Tells the user what became of a decode. After a failure the loader's messages, the reason the
// viewer knows and, last, the message naming the file go to the log, whose box (ErrorBoxLog) shows
// that message with the others whole beneath it;
// after a success the loader's complaints (a doubtful colour profile, a tag it does not know) are no
// news to a user who sees the picture, and go to quiet, the viewer's standard error, instead.
void ReportDecode(const wxString &path, const DecodedPicture &decoded, std::FILE *quiet);
