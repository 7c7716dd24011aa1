#include <skiff/registry/type_info.h>

#include <gtest/gtest.h>

#include <skiff/registry/invokable_registry.h>

namespace skiff {
namespace {

struct IAccessEcho : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6C2F0A94-3B17-4E58-9D0C-81A7E5B4F263}");
  virtual std::int32_t Echo(std::int32_t value) = 0;
};
// Without a calling convention a method is STDCALL.
SKIFF_INTERFACE(IAccessEcho, IInvokable, "uAccess", Method<&IAccessEcho::Echo>("Echo", "value"),
                Method<&IAccessEcho::Echo>("EchoCdecl", ccCdecl, "value"));

// The body goes on private after the macros, as a class body starts.
class TAccessEcho : public TInvokableClass, public IAccessEcho {
  SKIFF_CLASS(TAccessEcho, TInvokableClass, "uAccess", Implements<IAccessEcho>())
  SKIFF_IINTERFACE_IMPL
  std::int32_t Hidden = 0;

public:
  std::int32_t Echo(std::int32_t value) override { return value + Hidden; }
};

template <class T>
concept THiddenIsPublic = requires(T &t) {
  t.Hidden;
};
template <class T>
concept TMacrosArePublic = requires(T &t) {
  T::StaticClassInfo();
  t.ClassType();
  t.AddRef();
};

TEST(TypeInfoTest, MacrosLeaveTheBodyPrivateAndMethodsDefaultToStdCall) {
  static_assert(!THiddenIsPublic<TAccessEcho>);
  static_assert(TMacrosArePublic<TAccessEcho>);
  const TIntfInfo *intf = TypeInfoOf<IAccessEcho>()->Intf;
  ASSERT_NE(intf, nullptr);
  ASSERT_EQ(intf->Methods.size(), 2u);
  EXPECT_EQ(intf->Methods[0].CC, ccStdCall);
  EXPECT_EQ(intf->Methods[1].CC, ccCdecl);
  EXPECT_EQ(intf->Methods[0].Params.size(), 2u); // the receiver and "value"
}

} // namespace
} // namespace skiff
