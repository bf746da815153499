// Compound files (OLE2 structured storage): the container of .xls and .et workbooks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_source.h"
#include "platform/workbook_reader.h"

namespace tavolix {

struct CfbEntry {
    std::string name;       // UTF-8
    std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root storage; anything else is unused
    std::uint32_t left = 0xFFFFFFFF;
    std::uint32_t right = 0xFFFFFFFF;
    std::uint32_t child = 0xFFFFFFFF;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
};

class CompoundFile {
  public:
    // Reads the header, the sector tables and the directory. The source must outlive the
    // object. On failure returns nullptr and sets `error`.
    static std::unique_ptr<CompoundFile> Open(ByteSource& source, ReadError& error);

    const std::vector<CfbEntry>& Entries() const { return entries_; }

    // The stream among the root storage's children named `name` (ASCII case-insensitive).
    std::optional<std::size_t> FindRootStream(std::string_view name) const;

    // Reads a whole stream. The size is capped by what its sector chain holds; a chain that
    // loops or points past the file stops the read with Damaged, and `out` then holds the
    // bytes read before that point.
    ReadError ReadStream(std::size_t entry, std::string& out);

    // The bytes of a stream, read on demand sector by sector through its chain: memory stays
    // flat in the stream's size. The chain is checked as ReadStream checks it, and `error` says
    // the same; the source then serves the bytes before the damage. It reads through the
    // source given to Open, which must outlive it; this object need not.
    std::unique_ptr<ByteSource> OpenStream(std::size_t entry, ReadError& error);

  private:
    explicit CompoundFile(ByteSource& source) : source_(source) {}

    ReadError LoadTables();
    ReadError LoadDirectory();
    // Sector numbers of a chain in `fat`, at most `limit` of them. `count` bounds sector numbers.
    ReadError FollowChain(const std::vector<std::uint32_t>& fat, std::uint32_t start,
                          std::uint64_t limit, std::uint64_t count,
                          std::vector<std::uint32_t>& chain, const char* what) const;
    ReadError ReadSectors(const std::vector<std::uint32_t>& chain, std::uint64_t size,
                          std::string& out, const char* what);
    ReadError ReadMiniStream(const CfbEntry& entry, std::string& out);
    std::uint64_t SectorOffset(std::uint32_t sector) const {
        return (static_cast<std::uint64_t>(sector) + 1) << sectorShift_;
    }

    ByteSource& source_;
    unsigned sectorShift_ = 9;
    std::uint32_t sectorSize_ = 512;
    std::uint64_t sectorCount_ = 0;  // sectors (whole or partial) the file holds after the header
    std::uint32_t firstDirSector_ = 0;
    std::uint32_t firstMiniFatSector_ = 0;
    std::uint32_t miniFatSectors_ = 0;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    bool miniFatLoaded_ = false;
    std::vector<std::uint32_t> miniStreamChain_;
    bool miniStreamLoaded_ = false;
    std::vector<CfbEntry> entries_;
};

}  // namespace tavolix
