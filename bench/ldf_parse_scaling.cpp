// Read time of LDF files of growing size (about 10 KB to 10 MB), written by the writer from
// generated models in which every section grows. Prints size, best read time and time per byte,
// the per-byte ratio of the largest file to the 100 KB one, and the 1 MB read against `wc`. Then
// two files of one long token behind a small model: a 10 MB block comment, read at the normal
// files' per-byte time, and a 1 MB name, refused at once.
// Usage: ldf_parse_scaling [directory for the files, default a scratch folder of the process's
//        own, removed at exit]
//        ldf_parse_scaling --write NODES FILE: writes the generated model of NODES slaves (about
//        1 KB of LDF each) to FILE.
//        ldf_parse_scaling --read FILE: reads FILE once, printing the reader's reports and the peak
//        RSS, and deletes the model; exits 0 on a read, 5 when the read failed with the parser's
//        fatal error (LDFP 5, which is how running out of memory ends a read), 1 on any other
//        failure, 3 when an exception left the read (bench/ldf_memory_ceiling.sh).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lin/ldf/description_file.h"
#include "lin/ldf/ldf_file_io.h"
#include "lin/ldf/parser_interface.h"
#include "tests/support/scratch_dir.h"

namespace {

// A model with `nodes` slaves; each slave brings its attributes, four signals, one frame, an
// encoding with a representation, a signal group and commands in the schedule tables.
std::unique_ptr<CLINDescriptionFile> Generate(int nodes) {
  auto ldf = std::make_unique<CLINDescriptionFile>(CLDFVersion("2.1"), CLDFVersion("2.1"), 19.2, "Bench");
  auto* master = new CLDFMasterNode("Gateway", 5, 0.1);
  ldf->SetMasterNode(master);
  auto* main_table = new CLDFScheduleTable("Main");
  auto* config_table = new CLDFScheduleTable("Config");
  CLDFSporadicFrame* sporadic = nullptr;
  for (int i = 0; i < nodes; ++i) {
    const std::string n = std::to_string(i);
    auto* attributes = new CLDFNodeAttributesLIN21();
    auto* node = new CLDFSingleSlaveNode("Node" + n, nullptr);
    ldf->AddNode(node);
    node->SetNodeAttributes(attributes);
    attributes->SetLINProtocol(CLDFVersion("2.1"));
    attributes->SetConfiguredNAD(static_cast<uint8_t>(1 + i % 125));
    attributes->SetInitialNAD(static_cast<uint8_t>(1 + i % 125));
    attributes->SetProductId(CLDFProductId(0x1234, static_cast<uint16_t>(i), 1));
    ldf->AddNodeAttributes(attributes);

    CLDFOrderedSet<CLDFNode*> to_master;
    to_master.Insert(master);
    CLDFOrderedSet<CLDFNode*> to_node;
    to_node.Insert(node);
    auto* status = new CLDFStandardScalarSignal("Status" + n, 8, 0, node, to_master, nullptr);
    auto* value = new CLDFStandardScalarSignal("Value" + n, 16, 0x100, node, to_master, nullptr);
    auto* command = new CLDFStandardScalarSignal("Command" + n, 8, 1, master, to_node, nullptr);
    auto* level = new CLDFStandardScalarSignal("Level" + n, 12, 0x7ff, master, to_node, nullptr);
    for (CLDFSignal* signal : {static_cast<CLDFSignal*>(status), static_cast<CLDFSignal*>(value),
                               static_cast<CLDFSignal*>(command), static_cast<CLDFSignal*>(level)}) {
      ldf->AddSignal(signal);
    }
    attributes->SetResponseErrorSignal(status);

    auto* response = new CLDFUnconditionalFrame("Resp" + n, static_cast<uint8_t>(i % 30), node, 3);
    response->AddSignal(status, 0);
    response->AddSignal(value, 8);
    auto* request = new CLDFUnconditionalFrame("Req" + n, static_cast<uint8_t>(30 + i % 29), master, 3);
    request->AddSignal(command, 0);
    request->AddSignal(level, 8);
    ldf->AddFrame(response);
    ldf->AddFrame(request);
    attributes->AddConfigurableFrame(response);
    attributes->AddConfigurableFrame(request);
    if (i % 8 == 0) {
      sporadic = new CLDFSporadicFrame("Spor" + n);
      ldf->AddFrame(sporadic);
    }
    sporadic->AddFrame(request);

    auto* group = new CLDFSignalGroup("Group" + n, 24);
    group->AddSignal(status, 0);
    group->AddSignal(value, 8);
    ldf->AddSignalGroup(group);
    auto* encoding = new CLDFSignalEncoding("Enc" + n);
    encoding->AddEntry(new CLDFSignalEncodingEntry_LogicalValue(0, "off"));
    encoding->AddEntry(new CLDFSignalEncodingEntry_LogicalValue(1, "on"));
    encoding->AddEntry(new CLDFSignalEncodingEntry_PhysicalValue(2, 4000, 0.25, -40, "degC"));
    ldf->AddSignalEncoding(encoding);
    auto* representation = new CLDFSignalRepresentation(encoding);
    representation->AddSignal(value);
    representation->AddSignal(level);
    ldf->AddSignalRepresentation(representation);

    main_table->AddCommand(new CLDFScheduleTableFrameCommand(10, request));
    main_table->AddCommand(new CLDFScheduleTableFrameCommand(10, response));
    config_table->AddCommand(new CLDFScheduleTableSpecialCommand_AssignNAD21(5, node));
    config_table->AddCommand(new CLDFScheduleTableSpecialCommand_SaveConfiguration(5, node));
    if (i % 50 == 49) {
      ldf->AddScheduleTable(main_table);
      ldf->AddScheduleTable(config_table);
      main_table = new CLDFScheduleTable("Main" + n);
      config_table = new CLDFScheduleTable("Config" + n);
    }
  }
  // The grammar has no empty table.
  for (CLDFScheduleTable* table : {main_table, config_table}) {
    if (table->GetCommands().empty() || !ldf->AddScheduleTable(table)) delete table;
  }
  return ldf;
}

bool fatal_parser_error = false;

// Prints the reader's complaints, so a failed read says why.
bool PrintReport(COSAReporter* origin, int, int, int code, const std::string* message, uint32_t) {
  std::fprintf(stderr, "%s#%d: %s\n", origin->GetTag().c_str(), code, message->c_str());
  fatal_parser_error |= origin->GetTag() == "LDFP" && code == kLDFFatalError;
  return false;
}

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Best wall time of `runs` reads; 0 when a read fails (or, for a refused file, succeeds).
double BestRead(const std::string& path, int runs, bool refused = false) {
  double best = 1e30;
  COSAReporter root("BENCH", &PrintReport, 0);
  for (int run = 0; run < runs; ++run) {
    CLDFFileIo io(&root);
    const auto start = std::chrono::steady_clock::now();
    CLINDescriptionFile* model = io.Read(path);
    const double elapsed = Seconds(std::chrono::steady_clock::now() - start);
    if ((model == nullptr) != refused) return 0;
    CLDFFileIo::Delete(model);
    best = std::min(best, elapsed);
  }
  return best;
}

// A small model with `tail` behind it.
std::string LongTokenFile(const std::string& directory, const std::string& name, const std::string& tail) {
  const std::string path = directory + "/" + name;
  CLDFFileIo io(nullptr);
  if (!io.Write(Generate(10).get(), path)) return std::string();
  std::ofstream(path, std::ios::binary | std::ios::app) << tail;
  return path;
}

double BestWc(const std::string& path, int runs) {
  const std::string command = "wc '" + path + "' > /dev/null";
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return 0;
    best = std::min(best, Seconds(std::chrono::steady_clock::now() - start));
  }
  return best;
}

int WriteGenerated(int nodes, const std::string& path) {
  CLDFFileIo io(nullptr);
  if (io.Write(Generate(nodes).get(), path)) return 0;
  std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return 1;
}

int ReadOnce(const std::string& path) {
  int status = 1;
  try {
    COSAReporter root("BENCH", &PrintReport, 0);
    CLDFFileIo io(&root);
    const auto start = std::chrono::steady_clock::now();
    if (CLINDescriptionFile* model = io.Read(path)) {
      const auto read = std::chrono::steady_clock::now();
      std::printf("read: %zu nodes, %zu signals, %zu frames, %zu schedule tables", model->GetNodes().size(),
                  model->GetSignals().size(), model->GetFrames().size(), model->GetScheduleTables().size());
      CLDFFileIo::Delete(model);
      std::printf(" (read in %.1f s, deleted in %.1f s)\n", Seconds(read - start),
                  Seconds(std::chrono::steady_clock::now() - read));
      status = 0;
    } else {
      status = fatal_parser_error ? kLDFFatalError : 1;
    }
  } catch (const std::exception& e) {
    std::printf("exception: %s\n", e.what());
    status = 3;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak RSS: %ld MB\n", usage.ru_maxrss / 1024);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write") return WriteGenerated(std::atoi(argv[2]), argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--read") return ReadOnce(argv[2]);
  const std::string directory = argc > 1 ? argv[1] : test_support::ScratchDir();
  struct Size {
    const char* name;
    int nodes;
    int runs;
  };
  const Size sizes[] = {{"10k", 10, 20}, {"100k", 100, 10}, {"1M", 1000, 5}, {"10M", 10000, 3}};
  std::vector<double> per_byte;
  std::string one_mb;
  std::printf("%-6s %12s %12s %12s\n", "file", "bytes", "read s", "ns/byte");
  for (const Size& size : sizes) {
    const std::string path = directory + "/ldf-scaling-" + size.name + ".ldf";
    if (WriteGenerated(size.nodes, path) != 0) return 1;
    const auto bytes = std::filesystem::file_size(path);
    const double seconds = BestRead(path, size.runs);
    if (seconds == 0) {
      // A named directory keeps the file for a look; the scratch folder goes at exit.
      std::fprintf(stderr, "%s does not read back%s\n", path.c_str(), argc > 1 ? " (left in place)" : "");
      return 1;
    }
    per_byte.push_back(seconds / static_cast<double>(bytes));
    std::printf("%-6s %12ju %12.6f %12.2f\n", size.name, static_cast<uintmax_t>(bytes), seconds,
                1e9 * per_byte.back());
    if (std::string(size.name) == "1M") {
      one_mb = path;
      const double wc = BestWc(path, 5);
      std::printf("       wc on the 1M file: %.6f s; read / wc = %.1f (limit 100)\n", wc, seconds / wc);
    } else {
      std::filesystem::remove(path);
    }
  }
  std::filesystem::remove(one_mb);
  std::printf("per-byte time, largest / 100k: %.2f (limit 1.5)\n", per_byte.back() / per_byte[1]);

  std::string comment = "/*";
  for (int i = 0; comment.size() < 10'000'000; ++i) comment += i % 64 == 63 ? "* " : "comment text without line end ";
  comment += "*/\n";
  const std::string comment_path = LongTokenFile(directory, "ldf-comment-10M.ldf", comment);
  const std::string name_path =
      LongTokenFile(directory, "ldf-name-1M.ldf", "Schedule_tables { T" + std::string(1'000'000, 'n') + " { } }\n");
  if (comment_path.empty() || name_path.empty()) {
    std::fprintf(stderr, "cannot write the long-token files\n");
    return 1;
  }
  const double comment_seconds = BestRead(comment_path, 3);
  const double name_seconds = BestRead(name_path, 3, true);
  if (comment_seconds == 0 || name_seconds == 0) {
    std::fprintf(stderr, "a long-token file reads wrongly\n");
    return 1;
  }
  const auto comment_bytes = std::filesystem::file_size(comment_path);
  const auto name_bytes = std::filesystem::file_size(name_path);
  const double comment_per_byte = comment_seconds / static_cast<double>(comment_bytes);
  std::printf("10M comment: %ju bytes, %.6f s, %.2f ns/byte, %.2f x the largest normal file's (limit 2)\n",
              static_cast<uintmax_t>(comment_bytes), comment_seconds, 1e9 * comment_per_byte,
              comment_per_byte / per_byte.back());
  std::printf("1M name: %ju bytes, refused after %.6f s (%.2f ns/byte)\n", static_cast<uintmax_t>(name_bytes),
              name_seconds, 1e9 * name_seconds / static_cast<double>(name_bytes));
  return 0;
}
