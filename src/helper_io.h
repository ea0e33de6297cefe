// helper_io.h - what tarnel-decode reads from outside before any image handler runs: the viewer's
// request on its socket and the size a picture claims in its header. Both work on bytes anybody
// may have written, so they check every length and offset against what was really read.
#pragma once

#include "decode_client.h"

#include <cstdint>

// Receives one request and the open file that comes with it on the helper's socket. False (with
// nothing left open) when the viewer hung up or sent anything but one well-formed request
// carrying exactly one descriptor; fd is then -1.
bool ReceiveRequest(int socket, decodeproto::Request &req, int &fd);

// The size that the formats with a plain header claim in their first bytes (PNG, GIF, JPEG, BMP,
// PCX, TIFF, PNM, TGA), read with pread so that the file's offset stays at 0. False when the
// file is none of these or its header cannot be read; w and h may then hold anything.
bool PeekSize(int fd, std::int64_t &w, std::int64_t &h);
