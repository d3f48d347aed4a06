// Messages and frames keep their reference counts in blocks kept per
// thread: either may be created on one thread and released on another, also
// while threads end.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/pb/codec.h"
#include "framework/pb/kept_block_allocator.h"
#include "protobuf/common.pb.h"

namespace tapir::pb {
namespace {

message_ptr_t failed_with(const std::string& text) {
  auto* m = new failed;
  m->set_msg(text);
  return share_message(m);
}

TEST(share_message, behaves_as_a_shared_pointer) {
  message_ptr_t a = failed_with("one");
  EXPECT_EQ(a.use_count(), 1);
  message_ptr_t b = a;
  EXPECT_EQ(a.use_count(), 2);
  std::weak_ptr<google::protobuf::Message> w = a;
  a.reset();
  EXPECT_FALSE(w.expired());
  EXPECT_EQ(static_cast<failed&>(*b).msg(), "one");
  b.reset();
  EXPECT_TRUE(w.expired());
  // Blocks released above are taken again; every message stays its own.
  std::vector<message_ptr_t> many;
  for (int i = 0; i < 200; ++i) many.push_back(failed_with(std::to_string(i)));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(static_cast<failed&>(*many[i]).msg(), std::to_string(i));
  }
}

TEST(share_message, created_on_one_thread_released_on_another) {
  for (int round = 0; round < 20; ++round) {
    std::vector<message_ptr_t> made;
    std::thread maker([&made, round] {
      for (int i = 0; i < 300; ++i) made.push_back(failed_with(std::to_string(round * 1000 + i)));
    });
    maker.join();  // the maker has ended; its messages live on
    std::thread releaser([&made, round] {
      for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(static_cast<failed&>(*made[i]).msg(), std::to_string(round * 1000 + i));
        made[i].reset();
        if (i % 3 == 0) made[i] = failed_with("again");  // takes a released block
      }
    });
    releaser.join();
    made.clear();  // those made by the releaser, released here
  }
}

TEST(share_message, thread_local_holders_release_while_the_thread_ends) {
  std::thread t([] {
    // Constructed before the thread first keeps a block, so destroyed after
    // the kept blocks are handed back.
    thread_local message_ptr_t held_late;
    held_late = failed_with("late");
    failed_with("kept").reset();
    // Constructed after, so destroyed before.
    thread_local message_ptr_t held_early = failed_with("early");
    EXPECT_EQ(static_cast<failed&>(*held_early).msg(), "early");
  });
  t.join();
}

TEST(kept_blocks, a_released_block_is_taken_again_on_its_thread) {
  struct block_t {
    char bytes[40];
  };
  kept_block_allocator_t<block_t> allocator;
  block_t* first = allocator.allocate(1);
  // Only the address is compared: the block itself is gone.
  const auto first_address = reinterpret_cast<std::uintptr_t>(first);
  allocator.deallocate(first, 1);
  block_t* second = allocator.allocate(1);
  if (kept_blocks::enabled) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(second), first_address);
  }
  // Several at once come from the heap and go back to it.
  block_t* row = allocator.allocate(3);
  allocator.deallocate(row, 3);
  allocator.deallocate(second, 1);
}

TEST(kept_blocks, frames_made_on_one_thread_released_on_another) {
  std::vector<network::frame_buffer_t> frames;
  std::thread maker([&frames] {
    for (int i = 0; i < 300; ++i) {
      failed m;
      m.set_msg(std::to_string(i));
      frame_writer_t writer;
      writer.write_message(m);
      frames.push_back(finish_frame(writer));
    }
  });
  maker.join();
  std::thread releaser([&frames] {
    prototype_cache_t prototypes;
    for (int i = 0; i < 300; ++i) {
      frame_reader_t reader(frames[i]->data(), frames[i]->size());
      message_ptr_t decoded;
      reader.read_message(decoded, prototypes);
      ASSERT_EQ(static_cast<failed&>(*decoded).msg(), std::to_string(i));
      frames[i].reset();
    }
  });
  releaser.join();
}

TEST(share_message, decoder_and_create_message_use_it) {
  message_ptr_t a = create_message("failed");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetDescriptor(), failed::descriptor());
  prototype_cache_t prototypes;
  message_ptr_t b = prototypes.create("failed");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetDescriptor(), failed::descriptor());
}

}  // namespace
}  // namespace tapir::pb
