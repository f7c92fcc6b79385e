/*
 * Compresses a buffer in one call into space sized by compressBound, and decompresses a zlib
 * stream in 64 KiB chunks while refusing output beyond a size cap.
 */
#include "platform/telemetry/Compression.hpp"

#include <zlib.h>

#include <cstring>

namespace platform::telemetry {

Result<std::string> zlibCompress(std::string_view data) {
  // compressBound gives the worst-case size; compress2 then puts the real length in length, and
  // the string is shrunk to it.
  uLongf length = compressBound(static_cast<uLong>(data.size()));
  std::string out(length, '\0');
  const int status = compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                               reinterpret_cast<const Bytef*>(data.data()),
                               static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION);
  if (status != Z_OK) return Error("zlib compression failed", status);
  out.resize(length);
  return out;
}

Result<std::string> zlibDecompress(std::string_view data, std::size_t maximumSize) {
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit(&stream) != Z_OK) return Error("zlib: cannot start decompression");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[65536];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
    // The cap is checked after each chunk, so at most 64 KiB beyond maximumSize is held before
    // refusing. The default 64 << 20 is 67108864 bytes.
    if (out.size() > maximumSize) {
      inflateEnd(&stream);
      return Error("zlib: the data decompress to more than the allowed size");
    }
    // When inflate returns Z_OK with all input used and output space left, it cannot progress.
    // Marking this as Z_BUF_ERROR ends the loop instead of spinning forever.
    if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      status = Z_BUF_ERROR;  // input ended before the stream did
    }
  }
  inflateEnd(&stream);
  // Truncated or corrupt input ends here as an error, with zlib's status as the code.
  if (status != Z_STREAM_END) return Error("zlib: the data are not a complete zlib stream", status);
  return out;
}

}  // namespace platform::telemetry
