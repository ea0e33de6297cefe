// plain_decode.h - what a user would otherwise open a picture with, for the loading benchmark to
// hold the viewer against: each format's own library or tool decoding the whole file.
#pragma once

#include <wx/string.h>

// The file decoded whole by the library that reads its format, in this process: the toolkit's
// handlers, libwebp for WebP, libheif for HEIF and AVIF, OpenJPEG for JPEG 2000, the OpenEXR
// library for OpenEXR, libtiff for a TIFF of floating-point samples; or, for a camera's RAW file, LibRaw's
// own dcraw_emu -w rendering it to nowhere, as a photographer's tools do.
bool PlainDecode(const wxString &path);
