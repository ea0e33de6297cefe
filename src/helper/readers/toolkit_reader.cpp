// toolkit_reader.cpp - see toolkit_reader.h.
#include "toolkit_reader.h"

#include "toolkit_header.h"

#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/stream.h>

namespace
{
// The file's bytes as the handlers' stream. The toolkit's ANI decoder refuses a bare memory stream,
// which tells of its end otherwise than a file stream does; through a buffer it reads the bytes as
// it reads a file.
class PictureStream
{
public:
    PictureStream(const unsigned char *data, std::size_t size) : m_bytes(data, size), m_buffered(m_bytes) {}
    wxInputStream &Stream() { return m_buffered; }

private:
    wxMemoryInputStream m_bytes;
    wxBufferedInputStream m_buffered;
};

const wxImageHandler *HandlerFor(wxInputStream &stream)
{
    for (wxList::compatibility_iterator node = wxImage::GetHandlers().GetFirst(); node != nullptr;
         node = node->GetNext())
    {
        auto *handler = static_cast<wxImageHandler *>(node->GetData());
        if (handler->CanRead(stream))
            return handler;
    }
    return nullptr;
}

class ToolkitReader final : public WholePictureReader
{
public:
    ToolkitReader(const unsigned char *data, std::size_t size, const wxImageHandler &handler)
        : WholePictureReader(data, size), m_handler(handler)
    {
    }

    bool StatedSize(RegionInfo &info, std::string &) override
    {
        std::int64_t w = 0, h = 0;
        info = PeekToolkitSize(m_data, m_size, w, h) ? ClaimedInfo(w, h, true) : ClaimedInfo(0, 0, true);
        return true;
    }

    // Some handlers refuse a damaged file without a word, which the empty error leaves the caller
    // to say.
    bool Decode(RegionInfo &info, std::string &) override
    {
        PictureStream bytes(m_data, m_size);
        if (!m_image.LoadFile(bytes.Stream(), m_handler.GetType(), -1))
            return false;
        info = ClaimedInfo(m_image.GetWidth(), m_image.GetHeight(), true);
        KeepRows(m_image.GetData(), static_cast<std::size_t>(info.width) * 3, info.width, info.height);
        return true;
    }

    // None of the toolkit's formats gives a way up.
    int Orientation() override { return 1; }

    std::string FormatName() const override { return m_handler.GetName().utf8_string(); }

private:
    const wxImageHandler &m_handler;
    wxImage m_image;
};
} // namespace

bool ToolkitReads(const unsigned char *data, std::size_t size)
{
    PictureStream bytes(data, size);
    return HandlerFor(bytes.Stream()) != nullptr;
}

// The handler is picked here rather than by LoadFile, which would add "Unknown image data format."
// to a handler's own reasons for refusing a file it recognised.
std::unique_ptr<PictureReader> OpenToolkitReader(const unsigned char *data, std::size_t size)
{
    PictureStream bytes(data, size);
    const wxImageHandler *handler = HandlerFor(bytes.Stream());
    if (handler == nullptr)
        return nullptr;
    return std::make_unique<ToolkitReader>(data, size, *handler);
}
