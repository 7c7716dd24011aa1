#pragma once
// Stand-in for an auto-dispatching component whose real class is not built yet: it routes like
// the real one but answers nothing, so the front end sends its empty reply.
#include <string>

#include <skiff/web/web_module.h>

namespace skiff {

class TPlaceholderDispatch : public TComponent, public IAutoDispatch {
public:
  TPlaceholderDispatch(std::string name, TMethodType methodType, std::string pathInfo)
      : TComponent(name), FWebDispatch(name) {
    FWebDispatch.SetMethodType(methodType);
    FWebDispatch.SetPathInfo(std::move(pathInfo));
  }

  bool IsEnabled() override { return true; }
  TMethodType GetMethodType() override { return FWebDispatch.MethodType(); }
  bool ServeRequest(TWebDispatcher &, TWebRequest &, TWebResponse &) override { return false; }
  const TMask &GetPathMask() override { return FWebDispatch.Mask(); }

private:
  TWebDispatch FWebDispatch;
};

} // namespace skiff
