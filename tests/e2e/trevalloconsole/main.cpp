// trevalloconsole FOLDER VERDICT: the factory line's external diagnostic program, scripted. It announces
// itself with "starting" in FOLDER/status.txt, waits for the test's hardware verdict in FOLDER/flag.txt
// (80 bytes) and, after a hardware pass ("1"), replaces the status with VERDICT as it stands. Exit 0 once
// the verdict is written, 3 after a hardware failure, 1 when no flag came within a minute.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Whole or not at all: the test opens the file between its polls.
bool writeStatus(const fs::path& folder, const std::string& text) {
  const fs::path staged = folder / "status.txt.new";
  {
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  std::error_code error;
  fs::rename(staged, folder / "status.txt", error);
  return !error;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER VERDICT\n", argc > 0 ? argv[0] : "trevalloconsole");
    return 2;
  }
  const fs::path folder = argv[1];
  if (!writeStatus(folder, "starting")) {
    std::fprintf(stderr, "%s: cannot write the status file\n", argv[0]);
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::string flag;
  while ((flag = readFile(folder / "flag.txt")).size() != 80) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "%s: no hardware verdict\n", argv[0]);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (flag[0] != '1') return 3;
  return writeStatus(folder, argv[2]) ? 0 : 1;
}
