// Frame codec speed, each figure beside a baseline measured in the same run:
//   encode / decode a frame     vs  bare protobuf SerializeToString / ParseFromString
//                                   of the same message (small, ~200 bytes, 64 KiB)
//   our adler32                 vs  the per-byte textbook loop
// After the usual table it prints the ratios. Target: framing adds at most
// 25% to serialise + parse for the ~200-byte message.
//
// The machine may be busy with other work, so by default every benchmark runs
// in several short repetitions, shuffled among the others, and the ratios use
// each benchmark's fastest repetition: the cost of the code rather than of
// the neighbours. Any --benchmark_* flag given overrides those defaults.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/util/message_differencer.h>

#include "framework/pb/codec.h"
#include "protobuf/common.pb.h"
#include "protobuf/over_watch.pb.h"

namespace {

// Pseudo-random bytes, the same every run.
std::string noise(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

// Three sizes: empty, typical, large.
enum kind_t { small_msg, typical_msg, large_msg };

const char* kind_name(kind_t kind) {
  switch (kind) {
    case small_msg: return "heartbeat";
    case typical_msg: return "report_200B";
    default: return "log_64KiB";
  }
}

// heartbeat: no field at all.
// report_rewards_req: a prize report as the activity service sends it, a
//   handful of texts, ~200 bytes on the wire.
// log_message: a log file upload with 64 KiB of content.
std::unique_ptr<google::protobuf::Message> make_message(kind_t kind) {
  switch (kind) {
    case small_msg: return std::make_unique<heartbeat>();
    case typical_msg: {
      auto m = std::make_unique<arena::report_rewards_req>();
      m->set_ip("192.168.101.223");
      m->set_activily_id(20171130001);
      m->set_center_user_id("u-7c4f2a9e0b1d-4e11-9c2a-5d0c3b7e8f61");
      m->set_center_user_token("8f14e45fceea167a5a36dedd4bea2543c9f0d1e2");
      m->set_computer_num("A-017-east-hall");
      m->set_rewards_name("\xE7\x82\xB9\xE5\x8D\xA1 50 \xE5\x85\x83 (weekly ladder prize)");
      m->set_activily_name("\xE5\x87\xBB\xE6\x9D\x80\xE8\xBE\xBE\xE4\xBA\xBA season 3 finals");
      m->set_arena_user("player#5123@netbar-0042");
      return m;
    }
    default: {
      auto m = std::make_unique<log_message>();
      m->set_file_name("arena_2024-05-17.log");
      m->set_content(noise(64 * 1024));
      return m;
    }
  }
}

network::frame_buffer_t encode(const google::protobuf::Message& m) {
  tapir::pb::frame_writer_t writer;
  writer.write_message(m);
  return tapir::pb::finish_frame(writer);
}

void encode_frame(benchmark::State& state, kind_t kind) {
  const auto m = make_message(kind);
  state.counters["body_bytes"] = static_cast<double>(m->ByteSizeLong());
  state.counters["frame_bytes"] = static_cast<double>(encode(*m)->size());
  for (auto _ : state) {
    tapir::pb::frame_writer_t writer;
    writer.write_message(*m);
    network::frame_buffer_t frame = tapir::pb::finish_frame(writer);
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}

void bare_serialise(benchmark::State& state, kind_t kind) {
  const auto m = make_message(kind);
  for (auto _ : state) {
    std::string body;
    bool ok = m->SerializeToString(&body);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}

// The endpoints decode through a reader and a prototype cache they own.
void decode_frame(benchmark::State& state, kind_t kind) {
  const auto original = make_message(kind);
  const network::frame_buffer_t frame = encode(*original);
  tapir::pb::prototype_cache_t prototypes;
  {
    tapir::pb::frame_reader_t reader(frame);
    tapir::pb::message_ptr_t check;
    reader.read_message(check, prototypes);
    if (!google::protobuf::util::MessageDifferencer::Equals(*check, *original)) {
      state.SkipWithError("frame does not decode to the encoded message");
      return;
    }
  }
  // The endpoints hand the reader their read buffer's bytes in place.
  for (auto _ : state) {
    tapir::pb::frame_reader_t reader(frame->data(), frame->size());
    tapir::pb::message_ptr_t message;
    reader.read_message(message, prototypes);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}

// The same without the cache: what a plain read_message(out) costs.
void decode_frame_uncached(benchmark::State& state, kind_t kind) {
  const network::frame_buffer_t frame = encode(*make_message(kind));
  for (auto _ : state) {
    tapir::pb::frame_reader_t reader(frame->data(), frame->size());
    tapir::pb::message_ptr_t message;
    reader.read_message(message);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}

// A new message of the generated class each time, on the heap: a receiver
// that hands it on to its handlers holds it there, as the decoder does.
template <typename Msg>
void bare_parse_as(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto m = std::make_unique<Msg>();
    bool ok = m->ParseFromString(body);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations());
}

void bare_parse(benchmark::State& state, kind_t kind) {
  const std::string body = make_message(kind)->SerializeAsString();
  switch (kind) {
    case small_msg: return bare_parse_as<heartbeat>(state, body);
    case typical_msg: return bare_parse_as<arena::report_rewards_req>(state, body);
    default: return bare_parse_as<log_message>(state, body);
  }
}

// The definition, reduced at every byte.
std::uint32_t adler32_per_byte(const char* data, std::size_t n) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    a = (a + static_cast<unsigned char>(data[i])) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void adler32_ours(benchmark::State& state) {
  const std::string data = noise(static_cast<std::size_t>(state.range(0)));
  // Every length up to the tested one, from a misaligned start too, must
  // agree with the definition.
  const std::string check = noise(static_cast<std::size_t>(state.range(0)) + 1);
  for (std::size_t n = 0; n <= data.size(); n += (n < 4096 ? 1 : 4093)) {
    if (tapir::pb::adler32(check.data() + 1, static_cast<std::uint32_t>(n)) !=
        adler32_per_byte(check.data() + 1, n)) {
      state.SkipWithError("adler32 differs from the definition");
      return;
    }
  }
  for (auto _ : state) {
    std::uint32_t sum = tapir::pb::adler32(data.data(), static_cast<std::uint32_t>(data.size()));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void adler32_byte_loop(benchmark::State& state) {
  const std::string data = noise(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint32_t sum = adler32_per_byte(data.data(), data.size());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

const std::vector<std::int64_t> adler_sizes = {16, 200, 4096, 64 * 1024, 1 << 20};

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void register_all() {
  std::vector<benchmark::internal::Benchmark*> all;
  for (kind_t kind : {small_msg, typical_msg, large_msg}) {
    const std::string k = kind_name(kind);
    all.push_back(benchmark::RegisterBenchmark(("encode_frame/" + k).c_str(), encode_frame, kind));
    all.push_back(benchmark::RegisterBenchmark(("bare_serialise/" + k).c_str(), bare_serialise, kind));
    all.push_back(benchmark::RegisterBenchmark(("decode_frame/" + k).c_str(), decode_frame, kind));
    all.push_back(benchmark::RegisterBenchmark(("bare_parse/" + k).c_str(), bare_parse, kind));
    all.push_back(benchmark::RegisterBenchmark(("decode_frame_uncached/" + k).c_str(),
                                               decode_frame_uncached, kind));
  }
  auto* ours = benchmark::RegisterBenchmark("adler32", adler32_ours);
  auto* loop = benchmark::RegisterBenchmark("adler32_byte_loop", adler32_byte_loop);
  for (std::int64_t n : adler_sizes) {
    ours->Arg(n);
    loop->Arg(n);
  }
  all.push_back(ours);
  all.push_back(loop);
  for (auto* b : all) b->ComputeStatistics("min", fastest);
}

// Keeps the time per iteration (ns) for the ratio table: the fastest
// repetition when there are several, else the single run.
class recording_reporter_t : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "min") fastest_[run.run_name.str()] = run.GetAdjustedCPUTime();
      } else {
        single_[run.run_name.str()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Time of one iteration in nanoseconds, or a negative number when absent.
  double ns(const std::string& name) const {
    auto it = fastest_.find(name);
    if (it != fastest_.end()) return it->second;
    it = single_.find(name);
    return it != single_.end() ? it->second : -1;
  }

 private:
  std::map<std::string, double> fastest_;
  std::map<std::string, double> single_;
};

void print_ratios(const recording_reporter_t& r) {
  std::printf("\nFraming against bare protobuf (CPU time per message, fastest repetition):\n");
  std::printf("%-12s %11s %11s %7s %11s %11s %7s %11s %7s\n", "message", "encode ns", "serial. ns",
              "ratio", "decode ns", "parse ns", "ratio", "enc+dec ns", "ratio");
  for (kind_t kind : {small_msg, typical_msg, large_msg}) {
    const std::string k = kind_name(kind);
    const double enc = r.ns("encode_frame/" + k), ser = r.ns("bare_serialise/" + k);
    const double dec = r.ns("decode_frame/" + k), par = r.ns("bare_parse/" + k);
    if (enc < 0 || ser < 0 || dec < 0 || par < 0) continue;
    std::printf("%-12s %11.1f %11.1f %7.2f %11.1f %11.1f %7.2f %11.1f %7.2f\n", k.c_str(), enc,
                ser, enc / ser, dec, par, dec / par, enc + dec, (enc + dec) / (ser + par));
  }
  const double enc = r.ns("encode_frame/report_200B"), ser = r.ns("bare_serialise/report_200B");
  const double dec = r.ns("decode_frame/report_200B"), par = r.ns("bare_parse/report_200B");
  if (enc >= 0 && ser >= 0 && dec >= 0 && par >= 0) {
    const double added = (enc + dec) / (ser + par) - 1;
    std::printf("target: framing adds at most 25%% to serialise+parse of ~200 bytes: adds %.0f%% -> %s\n",
                added * 100, added <= 0.25 ? "met" : "MISSED");
  }
  std::printf("\nadler32 against the per-byte loop:\n");
  std::printf("%10s %12s %12s %9s %9s %7s\n", "bytes", "ours ns", "loop ns", "ours GB/s",
              "loop GB/s", "speedup");
  for (std::int64_t n : adler_sizes) {
    const double ours = r.ns("adler32/" + std::to_string(n));
    const double loop = r.ns("adler32_byte_loop/" + std::to_string(n));
    if (ours <= 0 || loop <= 0) continue;
    std::printf("%10lld %12.1f %12.1f %9.2f %9.2f %7.1f\n", static_cast<long long>(n), ours, loop,
                n / ours, n / loop, loop / ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults first, so that flags on the command line override them.
  std::vector<char*> args{argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=9", "--benchmark_min_time=0.05",
                            "--benchmark_enable_random_interleaving=true",
                            "--benchmark_display_aggregates_only=true"};
  for (std::string& d : defaults) args.push_back(&d[0]);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  register_all();
  recording_reporter_t reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratios(reporter);
  return 0;
}
