// jxl_reader.cpp - see jxl_reader.h.
#include "jxl_reader.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <new>
#include <vector>

namespace
{
// Decodes a JPEG XL file from memory into one packed RGB buffer with a single libjxl decoder.
// StatedSize creates that decoder, hands it the bytes and runs it up to the basic information;
// Decode then carries on from where it stopped, so StatedSize must have succeeded first. The size
// kept between the two fixes the length of the buffer and of its rows. Failures pass through Fail,
// which also gives back the pixels.
constexpr const char *kNoMemory = "JPEG XL: not enough memory to read the file.";
constexpr const char *kNoMemoryForPicture = "JPEG XL: not enough memory for the picture.";
constexpr const char *kDamaged = "JPEG XL: the file is damaged or not a JPEG XL picture.";
constexpr const char *kCutShort = "JPEG XL: the file is cut short.";

class JxlReader final : public WholePictureReader
{
public:
    JxlReader(const unsigned char *data, std::size_t size) : WholePictureReader(data, size) {}

    // The basic information comes first in the codestream: the size, and the orientation that the
    // decoder will apply.
    bool StatedSize(RegionInfo &info, std::string &error) override
    {
        // Without a parallel runner libjxl decodes on the calling thread.
        m_decoder = JxlDecoderMake(nullptr);
        if (m_decoder == nullptr ||
            JxlDecoderSubscribeEvents(m_decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
                JXL_DEC_SUCCESS ||
            JxlDecoderSetInput(m_decoder.get(), m_data, m_size) != JXL_DEC_SUCCESS)
            return Fail(error, kNoMemory);
        // No more bytes will follow, so a request for more input from here on means that the file
        // ends too early.
        JxlDecoderCloseInput(m_decoder.get());
        JxlBasicInfo basic;
        const JxlDecoderStatus status = JxlDecoderProcessInput(m_decoder.get());
        if (status == JXL_DEC_NEED_MORE_INPUT)
            return Fail(error, kCutShort);
        // The upper bound keeps both sides within a signed 32-bit integer.
        if (status != JXL_DEC_BASIC_INFO ||
            JxlDecoderGetBasicInfo(m_decoder.get(), &basic) != JXL_DEC_SUCCESS || basic.xsize == 0 ||
            basic.ysize == 0 || basic.xsize > INT32_MAX || basic.ysize > INT32_MAX)
            return Fail(error, kDamaged);
        const bool sidesSwap = basic.orientation >= JXL_ORIENT_TRANSPOSE;
        m_info =
            ClaimedInfo(sidesSwap ? basic.ysize : basic.xsize, sidesSwap ? basic.xsize : basic.ysize, true);
        info = m_info;
        return true;
    }

    bool Decode(RegionInfo &info, std::string &error) override
    {
        // Three 8-bit channels leave alpha out, and an alignment of 0 packs the rows without
        // padding.
        const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
        // Widened before multiplying, as the product can pass 32 bits: 640 x 480 takes 921,600
        // bytes, but 50,000 x 50,000 takes 7,500,000,000.
        const std::size_t bytes =
            static_cast<std::size_t>(m_info.width) * static_cast<std::size_t>(m_info.height) * 3;
        for (;;)
        {
            switch (JxlDecoderProcessInput(m_decoder.get()))
            {
                case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                {
                    // libjxl's own count must match the stated size, or the buffer and the row
                    // length would not fit what it writes.
                    std::size_t wanted = 0;
                    if (JxlDecoderImageOutBufferSize(m_decoder.get(), &format, &wanted) != JXL_DEC_SUCCESS ||
                        wanted != bytes)
                        return Fail(error, kDamaged);
                    if (!Allocate(bytes))
                        return Fail(error, kNoMemoryForPicture);
                    if (JxlDecoderSetImageOutBuffer(m_decoder.get(), &format, m_rgb.data(), bytes) !=
                        JXL_DEC_SUCCESS)
                        return Fail(error, kDamaged);
                    // Goes round the for loop again: the pixels are written by later calls, so
                    // m_rgb must not be resized until the image is full.
                    continue;
                }
                // Returning at the first full image leaves any later frames of an animation
                // undecoded.
                case JXL_DEC_FULL_IMAGE:
                    info = m_info;
                    KeepRows(m_rgb.data(), static_cast<std::size_t>(m_info.width) * 3, m_info.width,
                             m_info.height);
                    return true;
                case JXL_DEC_NEED_MORE_INPUT:
                    return Fail(error, kCutShort);
                // Also taken when the stream finishes without having given an image.
                default:
                    return Fail(error, kDamaged);
            }
        }
    }

    // libjxl applies the header's orientation itself.
    int Orientation() override { return 1; }

    std::string FormatName() const override { return "JPEG XL picture"; }

private:
    // Turns a failed allocation into false, so that Decode can report it as a message.
    bool Allocate(std::size_t bytes)
    {
        try
        {
            m_rgb.resize(bytes);
            return true;
        }
        catch (const std::bad_alloc &)
        {
            return false;
        }
    }

    // Swapping with an empty vector releases the memory, where clear() would keep the capacity.
    // The result is always false, so callers can return it directly.
    bool Fail(std::string &error, const char *why)
    {
        std::vector<unsigned char>().swap(m_rgb);
        error = why;
        return false;
    }

    // Keeps its place in the stream between StatedSize and Decode, and reads the input bytes where
    // they lie, so they must outlive the decoding.
    JxlDecoderPtr m_decoder;
    RegionInfo m_info;
    std::vector<unsigned char> m_rgb;
};
} // namespace

bool IsJxl(const unsigned char *data, std::size_t size)
{
    // Too few bytes to tell counts as no, like a wrong signature.
    const JxlSignature signature = JxlSignatureCheck(data, size);
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

std::unique_ptr<PictureReader> OpenJxlReader(const unsigned char *data, std::size_t size)
{
    return std::make_unique<JxlReader>(data, size);
}
