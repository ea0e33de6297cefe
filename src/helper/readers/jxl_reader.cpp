// jxl_reader.cpp - see jxl_reader.h.
#include "jxl_reader.h"

#include "decode_protocol.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <utility>

bool IsJxl(const unsigned char *data, std::size_t size)
{
    const JxlSignature signature = JxlSignatureCheck(data, size);
    return signature == JXL_SIG_CODESTREAM || signature == JXL_SIG_CONTAINER;
}

ReadResult ReadJxl(const unsigned char *data, std::size_t size, std::int32_t maxSide, std::int64_t &w,
                   std::int64_t &h, wxImage &out, wxString &error)
{
    // Without a parallel runner libjxl decodes on the calling thread.
    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (decoder == nullptr ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), data, size) != JXL_DEC_SUCCESS)
    {
        error = "JPEG XL: not enough memory to read the file.";
        return ReadResult::kFailed;
    }
    JxlDecoderCloseInput(decoder.get());
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (;;)
    {
        switch (JxlDecoderProcessInput(decoder.get()))
        {
            case JXL_DEC_BASIC_INFO:
            {
                JxlBasicInfo info;
                if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                    break;
                w = info.xsize;
                h = info.ysize;
                // Turned a quarter, the picture's sides swap; the budget does not mind which is which.
                if (decodeproto::OverBudget(w, h, maxSide))
                    return ReadResult::kTooLarge;
                if (info.orientation >= JXL_ORIENT_TRANSPOSE)
                    std::swap(w, h);
                if (w <= 0 || h <= 0 || !out.Create(static_cast<int>(w), static_cast<int>(h), false))
                {
                    error = "JPEG XL: not enough memory for the picture.";
                    return ReadResult::kFailed;
                }
                continue;
            }
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            {
                std::size_t bytes = 0;
                if (!out.IsOk() ||
                    JxlDecoderImageOutBufferSize(decoder.get(), &format, &bytes) != JXL_DEC_SUCCESS ||
                    bytes != static_cast<std::size_t>(w * h * 3) ||
                    JxlDecoderSetImageOutBuffer(decoder.get(), &format, out.GetData(), bytes) !=
                        JXL_DEC_SUCCESS)
                    break;
                continue;
            }
            case JXL_DEC_FULL_IMAGE:
                return ReadResult::kDecoded;
            case JXL_DEC_NEED_MORE_INPUT:
                out.Destroy();
                error = "JPEG XL: the file is cut short.";
                return ReadResult::kFailed;
            default:
                break;
        }
        out.Destroy();
        error = "JPEG XL: the file is damaged or not a JPEG XL picture.";
        return ReadResult::kFailed;
    }
}
