// picture_reader.h - the one shape of every reader in tarnel-decode: the helper's own readers and
// the toolkit's handlers alike are a PictureReader, picked by the content of the file's bytes.
//
// A load asks three things of a reader, in this order:
//   1. StatedSize: what the file says of the picture before any pixel is made, so that a picture
//      over the budget is refused undecoded;
//   2. Decode: the size of the picture whose regions it then reads; a reader whose decoder makes
//      the whole picture whatever is asked of it makes it here, and its size may differ from the
//      stated one (a GIF's first frame may be smaller than its screen);
//   3. Orientation: the turn, numbered as orientation.h numbers them, that the helper still has to
//      give the decoded picture: the file's own way up, or 1 where the library delivers the picture
//      upright or the file gives none;
//   4. ReadRows: a rectangle of the decoded picture as stored, RGB, straight into the caller's
//      rows (see region_reader.h); ReadRegion puts them back to back in one buffer.
// Each step is taken only once the one before it has succeeded. Each reports a failure as a
// message a user can read, or with an empty message when the library
// behind it has said why through the toolkit's log. The reader works on the bytes it was opened
// on, which must outlive it.
#pragma once

#include "region_reader.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class PictureReader
{
public:
    PictureReader(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}
    PictureReader(const PictureReader &) = delete;
    PictureReader &operator=(const PictureReader &) = delete;
    virtual ~PictureReader() = default;

    // info.width and info.height are 0 for a file that states no size before its decode.
    virtual bool StatedSize(RegionInfo &info, std::string &error) = 0;
    virtual bool Decode(RegionInfo &info, std::string &error) = 0;
    // 1 to 8; asked once Decode has succeeded.
    virtual int Orientation() = 0;
    // region lies inside the size that Decode gave. warnings receives what the decoder said of
    // damaged data it decoded through.
    virtual bool ReadRows(const PictureRegion &region, RegionRows &out, std::vector<std::string> &warnings,
                          std::string &error) = 0;
    // The most rows of region that the reader writes past those it told of: a band (BandTeller),
    // unless it tells of its own bands.
    virtual std::int32_t RowsInFlight(const PictureRegion &region) const
    {
        return std::min(BandRows(static_cast<std::size_t>(region.width) * 3), region.height);
    }
    // ReadRows into rgb, of region.width * region.height * 3 bytes, rows back to back; onRows,
    // where given, hears of the rows done so far (see RegionRowsHook).
    bool ReadRegion(const PictureRegion &region, unsigned char *rgb, std::vector<std::string> &warnings,
                    std::string &error, const RegionRowsHook &onRows)
    {
        RegionBuffer out(rgb, region, onRows);
        return ReadRows(region, out, warnings, error);
    }
    // The format's name, as a message about it names it.
    virtual std::string FormatName() const = 0;

protected:
    // The file's bytes.
    const unsigned char *const m_data;
    const std::size_t m_size;
};

// Readies the readers' libraries for the sandbox, which refuses what some do on their first use
// (loading their decoders, reading the time zone, counting the processors); once, before it.
void PrepareReaders();

// The reader of the bytes' format, chosen by their content; nullptr when no reader, the toolkit's
// handlers included, knows them.
std::unique_ptr<PictureReader> OpenReader(const unsigned char *data, std::size_t size);

// A reader whose decoder makes the whole picture: it keeps the decoded rows and reads regions out
// of them.
class WholePictureReader : public PictureReader
{
public:
    using PictureReader::PictureReader;
    bool ReadRows(const PictureRegion &region, RegionRows &out, std::vector<std::string> &warnings,
                  std::string &error) override;

protected:
    // The decoded picture's rows, stride bytes apart; set by Decode.
    void KeepRows(const unsigned char *rows, std::size_t stride, std::int32_t width, std::int32_t height);

private:
    const unsigned char *m_rows = nullptr;
    std::size_t m_stride = 0;
    std::int32_t m_width = 0, m_height = 0;
};
