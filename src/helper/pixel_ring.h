// pixel_ring.h - the ring of the shared pixel file through which tarnel-decode passes a square's
// rows to the viewer, a few megabytes however large the square.
//
// A reader writes the square's rows into the ring as into any RegionRows: row y lands in row
// y % ringRows of it. The rows it tells of are told to the viewer (RowsReady), and the viewer
// answers each telling once it has taken those rows (RowsTaken), which frees their place in the
// ring. A row whose place still holds rows the viewer has not taken waits for the viewer's answers.
// Since a reader writes at most its RowsInFlight rows past those it told of, a ring of at least
// that many rows never stops it for good; one that asks for more, a viewer that stops answering or
// one that answers what it was never told ends the decode as a failure, its rows going to a spare
// row meanwhile.
#pragma once

#include "region_reader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class PixelRing final : public RegionRows
{
public:
    // Tells the viewer that the square's first rows are done; false when it could not.
    using Tell = std::function<bool(std::int32_t rows)>;
    // Waits for the viewer's answer to the oldest telling not yet answered: the rows it took. False
    // when none came.
    using WaitTaken = std::function<bool(std::int32_t &rows)>;

    // ring holds ringRows rows of side * 3 bytes, 1 <= ringRows <= side.
    PixelRing(unsigned char *ring, std::int32_t side, std::int32_t ringRows, Tell tell, WaitTaken waitTaken);

    unsigned char *Row(std::int32_t y) override;
    void Done(std::int32_t rows) override;

    // Waits for the answers to every telling, so that none is left unread when the decode ends.
    // False when the ring failed on the way (see above): the square's rows are not all in.
    bool Finish();

private:
    bool HasPlace(std::int32_t y) const { return y >= m_taken && y < m_taken + m_ringRows; }
    void MakePlace(std::int32_t y);
    bool TakeAnswer();

    unsigned char *m_ring;
    std::size_t m_rowBytes;
    std::int32_t m_side;
    std::int32_t m_ringRows;
    Tell m_tell;
    WaitTaken m_waitTaken;
    std::int32_t m_told = 0;       // rows told of to the viewer
    std::int32_t m_taken = 0;      // rows the viewer has taken
    std::int32_t m_unanswered = 0; // tellings not yet answered
    bool m_failed = false;
    std::vector<unsigned char> m_spare; // where rows go once the ring has failed
};
