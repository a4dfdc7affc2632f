#include "platform/multimedia/multimedia.h"

#include <algorithm>
#include <cstring>

#include "platform/files/fs.h"

namespace platform {

class MmioFile {
 public:
  std::string bytes;
  std::uint64_t position = 0;

  bool word(std::uint64_t at, std::uint32_t& value) const {
    if (at > bytes.size() || bytes.size() - at < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    value = p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
            static_cast<std::uint32_t>(p[3]) << 24;
    return true;
  }
};

void MmioClose::operator()(MmioFile* file) const { delete file; }

MmioHandle mmioOpenRead(const std::string& path, std::size_t maxBytes) {
  auto file = MmioHandle(new MmioFile);
  ReadLimits limits;
  limits.maxBytes = maxBytes;
  if (!readFile(path, file->bytes, limits)) return nullptr;
  return file;
}

bool mmioDescend(MmioFile& file, MmioChunk& chunk, const MmioChunk* parent, std::uint32_t id, std::uint32_t formType) {
  const std::uint64_t end =
      parent ? std::min<std::uint64_t>(parent->dataOffset - (parent->formType ? 4 : 0) + parent->size, file.bytes.size())
             : file.bytes.size();
  const bool riff = id == fourCc('R', 'I', 'F', 'F') || id == fourCc('L', 'I', 'S', 'T');
  std::uint64_t at = file.position;
  while (at + 8 <= end) {
    MmioChunk found;
    found.dataOffset = at + 8;
    if (!file.word(at, found.id) || !file.word(at + 4, found.size)) return false;
    const std::uint64_t next = found.dataOffset + found.size + (found.size & 1);
    // A chunk that runs past its parent or the file is damaged: nothing after it can be trusted.
    if (found.dataOffset + found.size > end) return false;
    if (found.id == id) {
      if (!riff) {
        chunk = found;
        file.position = found.dataOffset;
        return true;
      }
      if (found.size >= 4 && file.word(found.dataOffset, found.formType) && (!formType || found.formType == formType)) {
        found.dataOffset += 4;
        chunk = found;
        file.position = found.dataOffset;
        return true;
      }
    }
    at = next;
  }
  return false;
}

bool mmioAscend(MmioFile& file, const MmioChunk& chunk) {
  const std::uint64_t start = chunk.dataOffset - (chunk.formType ? 4 : 0);
  file.position = std::min<std::uint64_t>(start + chunk.size + (chunk.size & 1), file.bytes.size());
  return true;
}

std::size_t mmioRead(MmioFile& file, void* buffer, std::size_t bytes) {
  if (file.position >= file.bytes.size()) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, file.bytes.size() - file.position));
  std::memcpy(buffer, file.bytes.data() + file.position, n);
  file.position += n;
  return n;
}

bool mmioSeek(MmioFile& file, std::uint64_t offset) {
  if (offset > file.bytes.size()) return false;
  file.position = offset;
  return true;
}

}  // namespace platform
