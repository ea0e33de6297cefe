// pixel_ring.cpp - see pixel_ring.h.
#include "pixel_ring.h"

#include <utility>

PixelRing::PixelRing(unsigned char *ring, std::int32_t side, std::int32_t ringRows, Tell tell,
                     WaitTaken waitTaken)
    : m_ring(ring), m_rowBytes(static_cast<std::size_t>(side) * 3), m_side(side), m_ringRows(ringRows),
      m_tell(std::move(tell)), m_waitTaken(std::move(waitTaken))
{
}

unsigned char *PixelRing::Row(std::int32_t y)
{
    if (!m_failed && !HasPlace(y))
        MakePlace(y);
    if (m_failed)
    {
        m_spare.resize(m_rowBytes);
        return m_spare.data();
    }
    return m_ring + static_cast<std::size_t>(y % m_ringRows) * m_rowBytes;
}

void PixelRing::Done(std::int32_t rows)
{
    if (m_failed || rows <= m_told || rows >= m_side)
        return;
    if (!m_tell(rows))
    {
        m_failed = true;
        return;
    }
    m_told = rows;
    ++m_unanswered;
}

bool PixelRing::Finish()
{
    while (!m_failed && m_unanswered > 0)
        TakeAnswer();
    return !m_failed;
}

// A row above those the viewer took is one the reader already told of.
void PixelRing::MakePlace(std::int32_t y)
{
    while (y >= m_taken && !HasPlace(y) && m_unanswered > 0 && TakeAnswer())
        ;
    if (!HasPlace(y))
        m_failed = true;
}

// The viewer takes rows in order; one that says it took more than it was told of has a row still
// to be written, which then finds no place.
bool PixelRing::TakeAnswer()
{
    std::int32_t rows = 0;
    if (!m_waitTaken(rows) || rows <= m_taken)
    {
        m_failed = true;
        return false;
    }
    m_taken = rows;
    --m_unanswered;
    return true;
}
