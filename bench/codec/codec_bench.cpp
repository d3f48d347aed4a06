// Frame codec speed. Each figure has a baseline measured in the same run:
//   encode / decode a typical message   vs  plain protobuf serialise / parse
//   adler32 (zlib)                      vs  the per-byte textbook loop

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/pb/codec.h"
#include "protobuf/over_watch.pb.h"

namespace {

// A prize report as the activity service sends it: a handful of short texts.
arena::report_rewards_req typical_message() {
  arena::report_rewards_req m;
  m.set_ip("192.168.1.23");
  m.set_activily_id(20171130001);
  m.set_center_user_id("u-7c4f2a9e0b1d");
  m.set_center_user_token("8f14e45fceea167a5a36dedd4bea2543");
  m.set_computer_num("A-017");
  m.set_rewards_name("\xE7\x82\xB9\xE5\x8D\xA1 50");
  m.set_activily_name("\xE5\x87\xBB\xE6\x9D\x80\xE8\xBE\xBE\xE4\xBA\xBA");
  m.set_arena_user("player#5123");
  return m;
}

void encode_frame(benchmark::State& state) {
  const arena::report_rewards_req m = typical_message();
  for (auto _ : state) {
    tapir::pb::frame_writer_t writer;
    writer.write_message(m);
    network::frame_buffer_t frame = tapir::pb::finish_frame(writer);
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(encode_frame);

void baseline_serialise(benchmark::State& state) {
  const arena::report_rewards_req m = typical_message();
  for (auto _ : state) {
    std::string body = m.SerializeAsString();
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(baseline_serialise);

void decode_frame(benchmark::State& state) {
  tapir::pb::frame_writer_t writer;
  writer.write_message(typical_message());
  const network::frame_buffer_t frame = tapir::pb::finish_frame(writer);
  state.counters["frame_bytes"] = static_cast<double>(frame->size());
  for (auto _ : state) {
    tapir::pb::frame_reader_t reader(frame);
    tapir::pb::message_ptr_t message;
    reader.read_message(message);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decode_frame);

void baseline_parse(benchmark::State& state) {
  const std::string body = typical_message().SerializeAsString();
  for (auto _ : state) {
    arena::report_rewards_req m;
    bool ok = m.ParseFromString(body);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(baseline_parse);

std::vector<char> payload(std::size_t size) {
  std::vector<char> data(size);
  std::uint32_t x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return data;
}

void adler32_zlib(benchmark::State& state) {
  const std::vector<char> data = payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint32_t sum = tapir::pb::adler32(data.data(), static_cast<std::uint32_t>(data.size()));
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(adler32_zlib)->Arg(64)->Arg(4096)->Arg(1 << 20);

// The definition, reduced at every byte.
std::uint32_t adler32_per_byte(const char* data, std::size_t n) {
  std::uint32_t a = 1, b = 0;
  for (std::size_t i = 0; i < n; ++i) {
    a = (a + static_cast<unsigned char>(data[i])) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

void baseline_adler32_per_byte(benchmark::State& state) {
  const std::vector<char> data = payload(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint32_t sum = adler32_per_byte(data.data(), data.size());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(baseline_adler32_per_byte)->Arg(64)->Arg(4096)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
