#include <skiff/platform/thread_memo.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace skiff {
namespace {

TEST(ThreadMemoTest, KeepsAnswersButNotAbsencesOrFailures) {
  TThreadMemo<int, std::string> memo;
  int asked = 0;
  auto answer = [&](std::optional<std::string> value) {
    return [&asked, value] {
      ++asked;
      return value;
    };
  };
  const std::string *one = memo.Get(1, answer("one"));
  ASSERT_NE(one, nullptr);
  // Later keys do not move an earlier answer, and a kept answer is not asked for again.
  for (int key = 2; key < 100; ++key)
    memo.Get(key, answer(std::to_string(key)));
  EXPECT_EQ(memo.Get(1, answer("other")), one);
  EXPECT_EQ(*one, "one");
  EXPECT_EQ(asked, 99);

  EXPECT_EQ(memo.Get(-1, answer(std::nullopt)), nullptr);
  EXPECT_EQ(*memo.Get(-1, answer("late")), "late"); // absence was not kept
  EXPECT_THROW(memo.Get(-2, []() -> std::optional<std::string> { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(*memo.Get(-2, answer("after")), "after");
}

} // namespace
} // namespace skiff
