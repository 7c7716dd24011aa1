// The literal ports' addresses, made from the administration store's port addresses.
#include <gtest/gtest.h>

#include <skiff/wsdl/literal_wsdl.h>

namespace skiff {
namespace {

TEST(LiteralPortAddressTest, InsertsLiteralAfterTheSoapSegment) {
  const struct {
    const char *rpc;
    const char *literal;
  } cases[] = {
      {"http://h:5101/soap/IPeople", "http://h:5101/soap/literal/IPeople"},
      {"https://h/app/soap/IPeople", "https://h/app/soap/literal/IPeople"},
      // Only the first: a later "/soap/" belongs to the interface's own path.
      {"http://h/soap/x/soap/IPeople", "http://h/soap/literal/x/soap/IPeople"},
      // Without a "/soap/" segment, before the last one.
      {"http://h:80/svc/IPeople", "http://h:80/svc/literal/IPeople"},
      {"IPeople", "literal/IPeople"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(LiteralPortAddress(c.rpc), c.literal) << c.rpc;
}

} // namespace
} // namespace skiff
