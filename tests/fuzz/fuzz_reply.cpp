// A reply, or a report of rows decoded, as a helper that a crafted file has taken over could send
// it: through the viewer's parser, then through what the viewer does with a parsed reply short of a
// window, the loader's messages passed on to a log target included. Whatever the bytes, the parser must not
// read past them, a reply it takes must hold only what an honest helper sends, and passing it on must not end
// the program (a fatal-level message would). What the helper's encoder writes of a reply the parser took must
// parse back to the same reply, except that a message whose text grew past the length limit when its control
// characters became U+FFFD comes back cut.
#include "decode_client.h"
#include "decode_report.h"

#include <wx/log.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
using namespace decodeproto;

// Formats every record as the GUI target would, and drops it.
class DiscardingLog : public wxLog
{
protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString &text) override { m_chars += text.length(); }

private:
    std::size_t m_chars = 0;
};

const ReplyBounds kBounds{{1000, 1600 * 1600}, 3 * 1000 * 1000, 2000000, {}};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static wxLog *const log = [] {
        auto *target = new DiscardingLog;
        delete wxLog::SetActiveTarget(target);
        wxLog::SetLogLevel(wxLOG_Info);
        return target;
    }();
    (void)log;

    // The same bytes as a report of rows, and as the reply after one: with none taken before, and
    // after one that took part of a 900 x 700 picture's square.
    for (const RowsReady &last : {RowsReady{}, RowsReady{kRowsMagic, 900, 700, 350, 0, 0},
                                  RowsReady{kRowsMagic, 900, 700, 350, 40, 6}})
    {
        ReplyBounds bounds = kBounds;
        bounds.rows = last;
        RowsReady rows;
        if (ParseRowsReady(data, size, bounds, rows))
        {
            const std::int64_t side = std::min(rows.width, rows.height);
            const std::int64_t ringRows = rows.ringRows == 0 ? side : rows.ringRows;
            if (rows.width <= 0 || rows.height <= 0 || rows.rows <= last.rows || rows.rows > side ||
                side > kBounds.budget.maxSide || ringRows < 1 || ringRows > side ||
                3 * side * ringRows > kBounds.pixelFileBytes || rows.orientation < 0 ||
                rows.orientation > 8 ||
                (last.rows > 0 && (rows.width != last.width || rows.height != last.height ||
                                   rows.ringRows != last.ringRows || rows.orientation != last.orientation)))
                std::abort();
        }
        Reply after;
        if (last.rows > 0 && ParseReply(data, size, bounds, after) && after.status != kFailed &&
            (after.status != kDecoded || !after.squareOnly || after.width != last.width ||
             after.height != last.height || after.ringRows != last.ringRows ||
             after.orientation != last.orientation))
            std::abort();
    }

    Reply reply;
    if (!ParseReply(data, size, kBounds, reply))
        return 0;
    Reply again;
    const std::vector<unsigned char> encoded = EncodeReply(reply);
    if (!ParseReply(encoded.data(), encoded.size(), kBounds, again) || again.status != reply.status ||
        again.width != reply.width || again.height != reply.height || again.retiring != reply.retiring ||
        again.decodeMicros != reply.decodeMicros || again.ringRows != reply.ringRows ||
        again.orientation != reply.orientation || again.messages.size() != reply.messages.size())
        std::abort();
    for (std::size_t i = 0; i < reply.messages.size(); ++i)
    {
        const LoaderMessage &sent = reply.messages[i], &back = again.messages[i];
        const bool fits = sent.text.size() <= kMaxMessageBytes;
        if (back.level != sent.level || (fits ? back.text != sent.text : sent.text.rfind(back.text, 0) != 0))
            std::abort();
    }

    DecodedPicture out;
    TakeReply(reply, kBounds.budget, out);
    if (out.ok)
    {
        const std::int64_t w = out.width, h = out.height, side = std::min(w, h);
        const std::int64_t held = out.squareOnly ? side * (out.ringRows == 0 ? side : out.ringRows) : w * h;
        if (w <= 0 || h <= 0 || (!out.squareOnly && held > kBounds.budget.maxHeld) ||
            side > kBounds.budget.maxSide || out.ringRows < 0 || out.ringRows > side ||
            (!out.squareOnly && out.ringRows != 0) || held * 3 > kBounds.pixelFileBytes ||
            !out.reason.empty())
            std::abort();
    }
    else if (out.width != 0 || out.height != 0 || out.squareOnly)
        std::abort();
    static FILE *const quiet = std::fopen("/dev/null", "w");
    ReportDecode("/fuzz/picture", out, quiet);
    wxLog::FlushActive();
    return 0;
}
