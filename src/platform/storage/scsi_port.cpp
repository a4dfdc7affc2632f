// A SCSI port's list of its logical units (SCSI_GET_INQUIRY_DATA), laid out as the system's port driver
// does: the bus block, then per bus a chain of records in target and LUN order, each with the first 36
// bytes of the unit's standard INQUIRY data, aligned to 8 bytes.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/arrays/csmi_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace platform::sim {

namespace {
// Sizes the whole answer from the sorted units of one port, then fills it in a single pass in
// which `at` moves on by one record per unit. Links between records are byte offsets from the
// start of `out`, not pointers or distances from the current record.
constexpr std::uint32_t inquiryLength = 36;
constexpr std::size_t recordSize = (csmi::inquiryRecordData + inquiryLength + 7) / 8 * 8;
}  // namespace

// Returns 0 or an error code; when the buffer is too small, neither `out` nor `returned` is
// written.
int portInquiryData(const MachineStorage& tree, int port, std::uint8_t* out, std::uint32_t outSize,
                    std::uint32_t* returned) {
  std::vector<const StorageTarget*> units;
  for (const StorageTarget& t : tree.targets)
    if (t.port == port && t.type != StorageTargetType::Floppy && !t.arrayMember) units.push_back(&t);
  // The order also serves the bus count below, which takes the last unit's bus as the highest.
  std::sort(units.begin(), units.end(), [](const StorageTarget* a, const StorageTarget* b) {
    return std::tie(a->bus, a->target, a->lun) < std::tie(b->bus, b->target, b->lun);
  });
  bool damaged = tree.damagedChains.count(static_cast<std::uint8_t>(port)) != 0;
  // Bus numbers may have gaps: units on buses 0 and 2 give three blocks, the middle one with no
  // units and offset 0. A port without units still reports one empty bus.
  std::size_t buses = units.empty() ? 1 : units.back()->bus + 1u;
  std::size_t head = (csmi::busInfoBusData + buses * csmi::busDataSize + 7) / 8 * 8;
  std::size_t size = head + units.size() * recordSize;
  if (size > outSize) return storage::errorInsufficientBuffer;
  // The zeros end each chain, since a last record's next offset is not written, and pad INQUIRY
  // data shorter than 36 bytes.
  std::memset(out, 0, size);
  out[0] = static_cast<std::uint8_t>(buses);
  std::size_t at = head;
  for (std::size_t bus = 0; bus < buses; ++bus) {
    std::uint8_t* busData = out + csmi::busInfoBusData + bus * csmi::busDataSize;
    busData[csmi::busDataInitiatorId] = 7;
    std::uint8_t* previous = nullptr;
    for (const StorageTarget* t : units) {
      if (t->bus != bus) continue;
      std::uint8_t* record = out + at;
      if (previous)
        writeLe32(previous + csmi::inquiryRecordNext, static_cast<std::uint32_t>(at));
      else
        writeLe32(busData + csmi::busDataInquiryOffset, static_cast<std::uint32_t>(at));
      ++busData[csmi::busDataLogicalUnits];
      record[csmi::inquiryRecordPathId] = t->bus;
      record[csmi::inquiryRecordTargetId] = t->target;
      record[csmi::inquiryRecordLun] = t->lun;
      record[csmi::inquiryRecordClaimed] = t->claimed ? 1 : 0;
      writeLe32(record + csmi::inquiryRecordLength, inquiryLength);
      if (!t->inquiry.empty())
        std::memcpy(record + csmi::inquiryRecordData, t->inquiry.data(), std::min<std::size_t>(t->inquiry.size(), inquiryLength));
      previous = record;
      at += recordSize;
    }
    // A damaged chain's last record points 4096 bytes past the answer's end instead of holding 0.
    if (previous && damaged) writeLe32(previous + csmi::inquiryRecordNext, static_cast<std::uint32_t>(size + 4096));
  }
  if (returned) *returned = static_cast<std::uint32_t>(size);
  return 0;
}

}  // namespace platform::sim
