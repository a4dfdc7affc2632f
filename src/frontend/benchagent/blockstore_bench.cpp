// A simulated disk's speed beside fio's on the same file, in one run: sequential and random reads and
// writes through the seam (250-block accesses, a drive opened per access) and through the agent (the
// access tests of the storage component on the default machine's free SAS disk, its blob a 256 MiB
// file) at accesses of 4 KiB, 64 KiB and 250 blocks (128,000 bytes at 512-byte sectors, 1,024,000 at
// 4096), the largest access the tests make; and reads of a RAID 5 volume of three 128 MiB members
// through the seam, held to fio reading the three member files in turn. fio reads through the page
// cache (buffers of mapped memory) and writes a scratch file of the same size, one job, at the same
// access size, buffered and, as a write's anchor, with each write synced ("ratio" of a write is held
// to the synced one, "buffered ratio" to the buffered one). The agent's rates (eight runs in one job)
// leave out a job's fixed cost (start, identification state, each test's first second, its progress
// reports), measured with runs of 100 one-block accesses. Writes through the agent are the
// save-write-read-compare-restore tests, four accesses per step, held to fio's mixed read and write.
// OSTRELBENCHBIN names another build's bin directory whose programs the agent cases run (the figures
// before a change, in the same run as fio's). And reads of an array member through its controller
// (Member: the drive access test in factory mode on the LACI controller's first drive, its medium the
// blob), held to fio on the blob. Each case runs in rounds, ours and fio's alternating
// (OSTRELBENCHROUNDS, default 5): the figures are the rounds' medians, with the spread of the rounds'
// own ratios ("ratio min", "ratio max"); a single run of each swung 0.24-2.02 on a loaded machine.
//
// Measured on a shared 15-processor machine under load 2-6 (wall time; fio's own figure moves by up to
// 1.5x between cases): our MB/s and the ratio to fio, before -> after a command stopped looking up its
// write directory, store and medium state by name (kept per thread), copying the medium state, building
// item names and allocating for its request and route (buffered ratios for rwrc):
//                    4 KiB                   64 KiB                  250 blocks
//   read seq   512   836->1276 0.30->0.48 | 3818->4548 0.57->0.76 | 3969->4808 0.65->0.72
//   read seq  4096   826->1153 0.35->0.40 | 3763->4280 0.57->0.69 | 4098->4766 0.64->0.71
//   read rand  512   805->1034 0.35->0.42 | 3602->4153 0.58->0.71 | 4356->3996 0.70->0.71
//   read rand 4096   819->1205 0.35->0.51 | 3414->4431 0.56->0.68 | 4287->4512 0.80->0.69
//   rwrc seq   512   588-> 725 0.28->0.33 | 1475->1478 0.22->0.30 | 1570->1467 0.32->0.36
//   rwrc seq  4096   645-> 734 0.36->0.38 | 1566->1515 0.42->0.27 | 1638->1487 0.36->0.31
//   rwrc rand  512   351-> 373 0.89->1.09 | 1385->1352 0.43->0.53 | 1454->1421 0.43->0.45
//   rwrc rand 4096   339-> 324 0.86->0.95 | 1398->1281 0.44->0.52 | 1548->1451 0.38->0.38
//   raid5 seq        905->1717 0.33->0.62 | 4425->5656 0.84->0.96 | 4679->5664 0.76->1.01 (128,000 B)
//   raid5 rand       851->1655 0.41->0.75 | 4115->5436 0.73->1.08 | 4589->5583 0.65->1.01
// Synced fio writes 18-50 MB/s at 4 KiB and 180-580 MB/s at the larger accesses: every rwrc case is
// 2.5-23x of it. A 4 KiB read is now its pread, the state directory's change check (one read of its
// watch) and about 4,000 instructions besides the buffer's clear (callgrind; 10,000 before).
// Then a pass read its settings once (not at every access) and a block read stopped clearing its
// buffer before the command; ratios to fio, the two builds alternating twice (RAID 5 at 4 KiB five
// times), load under 2:
//                      4 KiB                    64 KiB                   250 blocks
//   read seq   512   0.50-0.53 -> 0.53-0.54 | 0.69-0.77 -> 0.79-0.80 | 0.74-0.77 -> 0.86-0.92
//   read seq  4096   0.48-0.53 -> 0.52-0.53 | 0.75-0.77 -> 0.71-0.80 | 0.76-0.82 -> 0.84-0.88
//   read rand  512   0.56-0.57 -> 0.54-0.64 | 0.74-0.75 -> 0.78-0.80 | 0.71-0.76 -> 0.75-0.89
//   read rand 4096   0.51-0.71 -> 0.61      | 0.74-0.86 -> 0.84-0.89 | 0.71-0.76 -> 0.84-0.92
//   raid5 seq        0.67-0.71 -> 0.70-0.73 | 0.91-1.07 -> 0.98-1.01 | 0.86-0.91 -> 0.95-0.97
//   raid5 rand       0.73-0.87 -> 0.75-0.84 | 1.05-1.22 -> 0.90-0.99 | 0.94-0.97 -> 0.75-0.92
// Then a volume's command stopped looking for its members in the whole tree and resolving the write
// directory again: RAID 5 at 4 KiB, our median MB/s over five alternating runs, sequential 1887 -> 2290,
// random 1732 -> 1983 (fio's medians 2565-2876 and 2097-2108: 0.66-0.70 -> 0.80-0.89, 0.82 -> 0.94).
// At 4 KiB a bare pread loop over the blob takes 0.87 us a read, fio 1.5-1.8 us and the agent's test
// 2.6-2.9 us: about 1,600 instructions above the pread (callgrind, the seam's path through the port's
// driver), spread over a dozen layers of about 50-110 each.
// Then the fixed cost held a run's 100 progress reports (a one-access run had made one, so 99 were
// charged to the accesses): the same build, three alternating runs, load 1-2, ratios before -> after:
//                      4 KiB                    64 KiB                   250 blocks
//   read seq   512   0.53-0.59 -> 0.55-0.73 | 0.80-1.02 -> 0.80-0.92 | 0.83-0.90 -> 0.90-0.98
//   read seq  4096   0.49-0.56 -> 0.61-0.71 | 0.72-0.84 -> 0.87-0.89 | 0.84-1.03 -> 0.85-0.97
//   read rand  512   0.52-0.54 -> 0.54-0.70 | 0.73-0.80 -> 0.82-0.92 | 0.74-1.03 -> 0.88-0.91
//   read rand 4096   0.55-0.58 -> 0.65-0.73 | 0.75-0.87 -> 0.75-1.03 | 0.83-0.90 -> 0.96-1.04
// Then the store kept a reserve of its file system free, asking the free room once per 64 MB written:
// the write cases through the agent (rwrc), our MB/s in two alternating runs of each build, load 54
// then 7 (others' builds; fio's own figures moved 3-10x between runs):
//                      4 KiB                    64 KiB                   250 blocks
//   rwrc seq   512    733, 985 ->  982,1012 | 2606,3587 -> 2864,3690 | 3046,3389 -> 3179,3035
//   rwrc seq  4096    707,1015 -> 1041,1064 | 2508,3840 -> 3057,2871 | 2512,3798 -> 3542,2811
//   rwrc rand  512    455, 744 ->  934, 686 | 2712,3534 -> 3042,2844 | 2682,3743 -> 3641,3095
//   rwrc rand 4096    595, 834 ->  849,1027 | 2984,3073 -> 2827,3158 | 3559,4068 -> 4234,3691
// Then a command through an array controller stopped copying the drive's record, the volume list and
// the request, and a disk's blob was read through a mapping (no pread an access: a 4 KiB SeqReadTest
// of 10,000 accesses made 3.57 system calls an access through the agent, now 2.06, the host's one the
// state directory's change check). Ratios to fio, three whole runs of three rounds each, the two builds
// alternating, load 7.6-8.6: the spread of the runs' medians (the median of the three), before -> after:
//                         4 KiB                                  64 KiB
//   read seq   512   0.58-0.65 (0.64) -> 0.77-0.97 (0.94)
//   read seq  4096   0.66-0.70 (0.68) -> 0.67-0.79 (0.77)
//   read rand  512   0.59-0.66 (0.60) -> 0.70-0.75 (0.74)
//   read rand 4096   0.66-0.77 (0.70) -> 0.73-0.98 (0.74)
//   member seq       0.22-0.28 (0.22) -> 0.57-0.61 (0.58) | 0.25-0.33 (0.32) -> 0.50-0.55 (0.53)
//   member rand      0.25-0.27 (0.26) -> 0.48-0.62 (0.54) | 0.28-0.31 (0.29) -> 0.47-0.51 (0.49)
// A member's run has a fixed cost of its own (the controller's drives found again), about 0.08 s, that
// the one-block run takes off; what is left above a direct disk's access is the controller's request
// (the data copied into it and back, and cleared before the drive's command).
// Then a pass of an access test stopped asking the directory watch at every command (the machine
// state's generation, which every writer bumps under the state lock, is read from a mapping instead)
// and an array controller's command stopped resolving the write directory for its recovery state: a
// 4 KiB SeqReadTest of 10,000 accesses made 2.46 system calls an access through the agent, now 0.89
// (the failing read of each access gone). Ratios to fio, two whole runs of five rounds each, the two
// builds alternating, load 5.4-9.8: each run's median, before -> after:
//                         4 KiB                        64 KiB
//   read seq  4096   0.80, 0.85 -> 1.04, 1.20
//   read rand  512   0.78, 0.71 -> 0.92, 0.96
//   read rand 4096   0.73, 0.80 -> 0.93, 1.04
//   member seq       0.56, 0.59 -> 0.86, 0.84 | 0.54, 0.51 -> 0.52, 0.53
//   member rand      0.64, 0.50 -> 0.77, 0.69 | 0.51, 0.51 -> 0.53, 0.56
// A member's 64 KiB read is bound by its copies (into the request, cleared, read, back): the request
// carries the caller's buffer to the controller byte for byte, a READ's too.
// Then the simulated controller took a member's data where the caller holds them (the request no longer
// assembled around them) and a disk's READ cleared only what it did not move, after it; then the drive's
// buffer was no longer cleared before a read through the controller. Ratios to fio, the two builds
// alternating, five rounds a run, load 8.9-15.9: the median of the runs' medians, before -> first
// step -> both (ten runs before, five of the first step, five of both):
//                   4 KiB                    64 KiB
//   member seq   0.74 -> 0.97 -> 1.07  |  0.54 -> 0.80 -> 1.02
//   member rand  0.74 -> 0.84 -> 0.88  |  0.56 -> 0.85 -> 1.06
// What is left of a 64 KiB read is the medium's one copy into the caller's buffer, as fio's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../../tests/e2e/agent_harness.h"
#include "platform/machine/device.h"
#include "platform/os/env.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/raid_fixture.h"

namespace {

namespace fs = agenttest::fs;
constexpr std::uint64_t blobBytes = 256ull << 20;
constexpr std::uint32_t blocksPerAccess = 250;

using Clock = std::chrono::steady_clock;

std::string tempRoot() {
  static const std::string root = [] {
    std::string pattern = (fs::temp_directory_path() / "ostrel-blockstorebench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
  }();
  return root;
}

// A file of `bytes` bytes, each 512-byte block stamped with its number.
void makeBlob(const std::string& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  for (std::uint64_t at = 0; at < bytes; at += chunk.size()) {
    for (std::size_t b = 0; b < chunk.size(); b += 512) {
      const std::uint64_t lba = (at + b) / 512;
      std::memcpy(&chunk[b], &lba, sizeof lba);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

const std::string& blob() {
  static const std::string path = [] {
    std::string p = tempRoot() + "/disk.img";
    makeBlob(p, blobBytes);
    return p;
  }();
  return path;
}

const std::string& scratch() {
  static const std::string path = [] {
    std::string p = tempRoot() + "/fio-scratch.img";
    makeBlob(p, blobBytes);
    return p;
  }();
  return path;
}

// fio's rate in bytes per second (reads and writes together) on `files` (several joined by ':', read in
// turn), `bytes` in all. Pure writes go to a new file, as the disk's first writes do; `sync` has each
// write followed by fdatasync.
double fioRate(const std::string& files, const std::string& rw, std::uint32_t bs, std::uint64_t bytes = blobBytes,
               bool sync = false) {
  const bool reading = rw == "read" || rw == "randread";
  const std::string out = tempRoot() + "/fio.json";
  if (rw == "write" || rw == "randwrite") fs::remove(files);
  std::string command = "fio --name=store --filename=" + files + " --rw=" + rw + " --bs=" + std::to_string(bs) +
                        " --size=" + std::to_string(bytes) + " --ioengine=psync --randrepeat=1 --invalidate=0" +
                        (reading ? " --readonly --mem=mmap" : "") + (sync ? " --fdatasync=1 --runtime=5" : "") +
                        " --output-format=json --output=" + out + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return 0;
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double total = 0;
  for (const char* side : {"\"read\" : {", "\"write\" : {"}) {
    auto at = text.find(side);
    if (at == std::string::npos) continue;
    at = text.find("\"bw_bytes\"", at);
    if (at == std::string::npos) continue;
    total += std::strtod(text.c_str() + text.find(':', at) + 1, nullptr);
  }
  return total;
}

// `synced` (writes): fio's rate with each write synced, the anchor of a write; "ratio" is then held to
// it, "buffered ratio" to fio's buffered writes.
void report(benchmark::State& state, double ours, double fio, double synced = 0) {
  state.counters["MB/s"] = ours / 1e6;
  state.counters["fio MB/s"] = fio / 1e6;
  if (synced > 0) {
    state.counters["fio sync MB/s"] = synced / 1e6;
    state.counters["buffered ratio"] = fio > 0 ? ours / fio : 0;
    state.counters["ratio"] = ours / synced;
  } else {
    state.counters["ratio"] = fio > 0 ? ours / fio : 0;
  }
}

// Rounds of a case: ours and fio's alternating, so that a load that comes and goes meets both alike;
// OSTRELBENCHROUNDS sets how many (default 5).
int rounds() {
  const char* text = std::getenv("OSTRELBENCHROUNDS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 5;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The medians of the rounds (ours, fio's and, for writes, fio's synced), "ratio" theirs, and the
// spread of the rounds' own ratios ("ratio min", "ratio max"). A round of ours that failed (negative)
// ends the case.
void interleave(benchmark::State& state, const std::function<double()>& ours, const std::function<double()>& fio,
                const std::function<double()>& synced = {}) {
  std::vector<double> our, their, sync, ratios;
  for (int n = 0; n < rounds(); ++n) {
    const double o = ours();
    if (o < 0) return;
    const double f = fio(), s = synced ? synced() : 0;
    our.push_back(o);
    their.push_back(f);
    if (synced) sync.push_back(s);
    const double anchor = synced ? s : f;
    ratios.push_back(anchor > 0 ? o / anchor : 0);
  }
  report(state, median(our), median(their), synced ? median(sync) : 0);
  state.counters["ratio min"] = *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio max"] = *std::max_element(ratios.begin(), ratios.end());
}

// --- Through the seam ---

// The three members of a RAID 5 volume, 128 MiB each, stamped like the blob.
constexpr std::uint64_t memberBytes = 128ull << 20;
const std::vector<std::string>& raidMembers() {
  static const std::vector<std::string> members = [] {
    std::vector<std::string> paths;
    for (const char* name : {"r5a", "r5b", "r5c"}) {
      paths.push_back(tempRoot() + "/member-" + name + ".img");
      makeBlob(paths.back(), memberBytes);
    }
    return paths;
  }();
  return members;
}


struct SeamMachine {
  explicit SeamMachine(std::uint32_t blockSize) {
    write = tempRoot() + "/seam-write-" + std::to_string(blockSize);
    fs::remove_all(write);
    fs::create_directories(write);
    platform::setEnvironmentVariable("OSTRELWRITEDIR", write);
    auto tree = std::make_shared<platform::MachineStorage>();
    platform::StorageController controller;
    controller.kind = "sas";
    controller.port = 2;
    tree->controllers.push_back(controller);
    platform::StorageTarget disk;
    disk.port = 2;
    disk.target = 1;
    disk.driveNumber = 0;
    disk.blocks = blobBytes / blockSize;
    disk.blockSize = blockSize;
    disk.mediaFile = blob();
    disk.inquiry = std::vector<std::uint8_t>(36, 0);
    tree->targets.push_back(disk);
    platform::setMachineStorage(tree);
  }
  ~SeamMachine() { platform::setMachineStorage(nullptr); }
  std::string write;
};

// One pass over the blob's bytes in accesses, each through a drive opened for it.
double seamPass(std::uint32_t blockSize, bool random, bool writing) {
  SeamMachine machine(blockSize);
  const std::uint32_t access = blocksPerAccess * blockSize;
  const std::uint64_t accesses = blobBytes / access;
  std::vector<std::uint8_t> buffer(access, 0x5A);
  std::uint64_t seed = 12345;
  auto start = Clock::now();
  for (std::uint64_t n = 0; n < accesses; ++n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t at = (random ? (seed >> 33) % accesses : n) * access;
    auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
    std::uint32_t done = 0;
    int error = writing ? drive->write(at, buffer.data(), access, &done) : drive->read(at, buffer.data(), access, &done);
    if (error || done != access) return 0;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(accesses) * access / seconds;
}

void Seam(benchmark::State& state) {
  const auto blockSize = static_cast<std::uint32_t>(state.range(0));
  const bool random = state.range(1), writing = state.range(2);
  const std::string rw = std::string(random ? "rand" : "") + (writing ? "write" : "read");
  const std::uint32_t bs = blocksPerAccess * blockSize;
  for (auto _ : state)
    interleave(
        state, [&] { return seamPass(blockSize, random, writing); },
        [&] { return fioRate(writing ? scratch() : blob(), rw, bs); },
        writing ? std::function<double()>([&] { return fioRate(scratch(), rw, bs, blobBytes, true); }) : nullptr);
}
BENCHMARK(Seam)
    ->ArgsProduct({{512, 4096}, {0, 1}, {0, 1}})
    ->ArgNames({"sector", "random", "write"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- Through the agent ---

std::string attribute(const std::string& text, std::size_t from, const std::string& name) {
  auto at = text.find(" " + name + "=\"", from);
  if (at == std::string::npos) return "";
  at += name.size() + 3;
  return text.substr(at, text.find('"', at) - at);
}

// An installation whose default machine's free SAS disk has the blob as its medium, `blockSize`
// sectors and the blob's capacity.
fs::path agentBin() {
  const char* other = std::getenv("OSTRELBENCHBIN");
  return other && *other ? fs::path(other) : fs::path(OSTREL_BIN_DIR);
}

// With `member`, the installation is in factory mode and the first drive of the LACI array controller
// (a RAID 1 member, 512-byte blocks) has the blob as its medium: `disk` is then that controller, whose
// drive access test reads the drive through the controller's SCSI pass-through.
struct AgentMachine {
  explicit AgentMachine(std::uint32_t blockSize, bool member = false) : sandbox("blockstorebench") {
    for (const char* file : {"benchagent", "benchagent.dl", "supportedsystems.dat", "ostreltc", "ostrelcdm",
                             "libdiskbench.so", "dranex_dl.dll", "hbaapi.dll", "allboards.xml", "pciboards.xml"}) {
      const fs::path from = agentBin() / file, to = sandbox.agentDir() / file;
      if (!fs::exists(from)) continue;
      fs::remove(to);
      std::error_code error;
      fs::create_hard_link(from, to, error);
      if (error) fs::copy_file(from, to);
    }
    sandbox.writeConfig(std::string("<diagConfig anySystem=\"0\"><tc name=\"libdiskbench.so\" load=\"1\"/>") +
                        (member ? "<factory/>" : "") + "</diagConfig>\n");
    fs::remove_all(sandbox.machineDir());
    fs::copy(agentBin() / "machine", sandbox.machineDir(), fs::copy_options::recursive);
    const fs::path xml = sandbox.machineDir() / "machine.xml";
    std::ifstream in(xml);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string from = "drive=\"2\" blocks=\"585937500\" blockSize=\"512\"";
    const auto at = text.find(from);
    if (at == std::string::npos) std::abort();
    text.replace(at, from.size(), "drive=\"2\" blocks=\"" + std::to_string(blobBytes / blockSize) + "\" blockSize=\"" +
                                      std::to_string(blockSize) + "\"");
    agenttest::writeWholeFile(xml, text);
    const char* medium = member ? "laci-r1.img" : "sas300.img";
    fs::remove(sandbox.machineDir() / "storage" / medium);
    fs::create_symlink(blob(), sandbox.machineDir() / "storage" / medium);
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.001");
    std::string id = attribute(run("<startProcess><diagID serialize=\"1\"/></startProcess>"), 0, "processID");
    const std::string reply = finish(id);
    if (member) {
      for (auto at = reply.find("<device "); at != std::string::npos && disk.empty();) {
        const auto next = reply.find("<device ", at + 1);
        const std::string device = reply.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (device.find("class=\"LaciDevice\"") != std::string::npos &&
            device.find("name=\"RaidScsiTest\"") != std::string::npos)
          disk = attribute(reply, at, "name");
        at = next;
      }
      return;
    }
    const auto serial = reply.find("S3K0E5F6A7B8");
    const auto device = serial == std::string::npos ? std::string::npos : reply.rfind("<device ", serial);
    if (device != std::string::npos) disk = attribute(reply, device, "name");
  }
  std::string run(const std::string& input) { return sandbox.run(input).out; }
  // Polls the job to its end; its result.
  std::string finish(const std::string& id) {
    for (;;) {
      std::string s = attribute(run("<getProcessStatus processID=\"" + id + "\"/>"), 0, "state");
      if (s.empty() || s == "completed" || s == "canceled" || s == "crashed") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return run("<getProcessResult processID=\"" + id + "\"/>");
  }
  // Seconds of one job of `repeats` test runs over `count` blocks each, `perAccess` blocks an access
  // (a sequential one reads every block: no blocks skipped); negative when one did not pass.
  // The drive access test (RaidScsiTest) reads in the order `test` names (SeqReadTest, RandReadTest).
  double testSeconds(const std::string& test, std::uint64_t count, std::uint64_t end, std::uint32_t perAccess,
                     bool member = false) {
    std::string runs;
    const bool sequential = test.rfind("Seq", 0) == 0;
    const std::string named =
        member ? std::string("RaidScsiTest\" AccessMode=\"READ\" AccessOrder=\"") + (sequential ? "SEQUENTIAL" : "RANDOM")
               : test;
    for (int n = 0; n < repeats; ++n)
      runs += "<runTest component=\"libdiskbench.so\" device=\"" + disk + "\" test=\"" + named + "\" retries=\"0\"" +
              (sequential && !member ? " SkipFactor=\"0\"" : "") + " BlocksPerAccess=\"" +
              std::to_string(perAccess) + "\" StartBlock=\"0\" EndBlock=\"" +
              std::to_string(end) + "\" blockCount=\"" + std::to_string(count) + "\"/>";
    auto start = Clock::now();
    std::string id = attribute(run("<startProcess><diagRun>" + runs + "</diagRun></startProcess>"), 0, "processID");
    const std::string result = finish(id);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::size_t passed = 0;
    for (auto at = result.find("currentState=\"passed\""); at != std::string::npos;
         at = result.find("currentState=\"passed\"", at + 1))
      ++passed;
    return passed == static_cast<std::size_t>(repeats) ? seconds : -1;
  }
  static constexpr int repeats = 8;
  agenttest::AgentSandbox sandbox;
  std::string disk;
};

// The accesses of one run at most: the small accesses cover the disk's first part only.
constexpr std::uint64_t accessesPerRun = 16384;
// A run reports its progress at each whole percent, 100 times however long it is (about 60 us each,
// the job's record rewritten under its lock), so the run that measures the fixed cost makes as many:
// 100 accesses of one block, which count as fixed cost too (under 1 % of a run).
constexpr std::uint64_t fixedAccesses = 100;

// Bytes per second of `test` on the machine's device of `blocks` blocks, `perAccess` an access, each
// step moving `moves` accesses' bytes; negative (the state skipped) when a run did not pass.
double agentRate(benchmark::State& state, AgentMachine& machine, const std::string& test, std::uint64_t blocks,
                 std::uint32_t perAccess, std::uint32_t blockSize, int moves, bool member = false) {
  const std::uint64_t count = std::min<std::uint64_t>(blocks, accessesPerRun * perAccess);
  const double fixed = machine.testSeconds(test, fixedAccesses, blocks, 1, member);
  const double whole = machine.testSeconds(test, count, blocks, perAccess, member);
  if (fixed < 0 || whole < 0) {
    state.SkipWithError((test + " did not pass").c_str());
    return -1;
  }
  return moves * AgentMachine::repeats * static_cast<double>(count) * blockSize / std::max(whole - fixed, 1e-3);
}

void Agent(benchmark::State& state) {
  const auto blockSize = static_cast<std::uint32_t>(state.range(0));
  const bool random = state.range(1), writing = state.range(2);
  const auto accessBytes = static_cast<std::uint32_t>(state.range(3));
  // 0: the largest access, 250 blocks.
  const std::uint32_t perAccess = accessBytes ? accessBytes / blockSize : blocksPerAccess;
  AgentMachine machine(blockSize);
  if (machine.disk.empty()) {
    state.SkipWithError("the free SAS disk was not identified");
    return;
  }
  const std::string test = std::string(random ? "Rand" : "Seq") + (writing ? "RwrcTest" : "ReadTest");
  const std::string rw = writing ? (random ? "randrw" : "rw") : (random ? "randread" : "read");
  const std::uint32_t bs = perAccess * blockSize;
  for (auto _ : state)
    interleave(
        state, [&] { return agentRate(state, machine, test, blobBytes / blockSize, perAccess, blockSize, writing ? 4 : 1); },
        [&] { return fioRate(writing ? scratch() : blob(), rw, bs); },
        writing ? std::function<double()>([&] { return fioRate(scratch(), rw, bs, blobBytes, true); }) : nullptr);
}
BENCHMARK(Agent)
    ->ArgsProduct({{512, 4096}, {0, 1}, {0, 1}, {4096, 65536, 0}})
    ->ArgNames({"sector", "random", "write", "access"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Reads of an array member through its controller (the drive access test in factory mode, each access
// a SCSI command the controller passes to the drive) beside fio reading the member's blob.
void Member(benchmark::State& state) {
  const bool random = state.range(0);
  const auto accessBytes = static_cast<std::uint32_t>(state.range(1));
  const std::uint32_t perAccess = accessBytes / 512;
  AgentMachine machine(512, true);
  if (machine.disk.empty()) {
    state.SkipWithError("the array controller's drive access test was not offered");
    return;
  }
  const std::string test = random ? "RandReadTest" : "SeqReadTest";
  for (auto _ : state)
    interleave(
        state, [&] { return agentRate(state, machine, test, blobBytes / 512, perAccess, 512, 1, true); },
        [&] { return fioRate(blob(), random ? "randread" : "read", accessBytes); });
}
BENCHMARK(Member)
    ->ArgsProduct({{0, 1}, {4096, 65536}})
    ->ArgNames({"random", "access"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Reads of a RAID 5 volume over the three members (its data units only: parity is not read) through
// the seam, the drive opened once per pass as the storage component keeps it, beside fio reading the
// three member files in turn.
void Raid5(benchmark::State& state) {
  const bool random = state.range(0);
  const auto accessBytes = static_cast<std::uint32_t>(state.range(1));
  SeamMachine machine(512);
  auto tree = std::make_shared<platform::MachineStorage>(*platform::machineStorage());
  storagetest::addRaid5Volume(*tree, memberBytes / 512, 128, 1, raidMembers());
  platform::setMachineStorage(tree);
  const std::uint64_t accesses = 2 * memberBytes / accessBytes;
  std::vector<std::uint8_t> buffer(accessBytes);
  auto pass = [&]() -> double {
    // A test's pass reads the settings once, as the access tests do.
    platform::SettingsScope settings;
    auto drive = platform::openDevice("\\\\.\\PHYSICALDRIVE1");
    std::uint64_t seed = 12345;
    auto start = Clock::now();
    for (std::uint64_t n = 0; n < accesses; ++n) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const std::uint64_t at = (random ? (seed >> 33) % accesses : n) * accessBytes;
      std::uint32_t done = 0;
      if (!drive || drive->read(at, buffer.data(), accessBytes, &done) || done != accessBytes) {
        state.SkipWithError("the volume could not be read");
        return -1;
      }
    }
    return static_cast<double>(accesses) * accessBytes / std::chrono::duration<double>(Clock::now() - start).count();
  };
  const auto& m = raidMembers();
  for (auto _ : state)
    interleave(state, pass, [&] {
      return fioRate(m[0] + ":" + m[1] + ":" + m[2], random ? "randread" : "read", accessBytes, 3 * memberBytes);
    });
}
BENCHMARK(Raid5)
    ->ArgsProduct({{0, 1}, {4096, 65536, 128000}})
    ->ArgNames({"random", "access"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(tempRoot(), ignored);
  return 0;
}
