#pragma once
// The web module: action items, auto-dispatching components and the rules of RouteRequest.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <skiff/platform/exception.h>
#include <skiff/web/mask.h>
#include <skiff/web/web_request.h>

namespace skiff {

class TWebDispatcher;

enum TOperation : std::uint8_t { opInsert, opRemove };

// An owned, named part of a module (dispatcher, invoker, publisher, ...). The owner keeps its
// components alive and tells each of them when a sibling comes or goes.
class TComponent {
public:
  explicit TComponent(std::string name) : FName(std::move(name)) {}
  TComponent(const TComponent &) = delete;
  TComponent &operator=(const TComponent &) = delete;
  virtual ~TComponent();

  const std::string &Name() const noexcept { return FName; }
  TComponent *Owner() const noexcept { return FOwner; }
  const std::vector<std::unique_ptr<TComponent>> &Components() const noexcept {
    return FComponents;
  }
  // Finds an owned component by name in any letter case; nullptr when absent.
  TComponent *FindComponent(std::string_view name) const noexcept;

  // Takes ownership of `component` and announces it (opInsert) to this owner and every owned
  // component. Returns the component for further set-up.
  template <class T> T &InsertComponent(std::unique_ptr<T> component) {
    static_assert(std::is_base_of_v<TComponent, T>);
    T &ref = *component;
    Insert(std::unique_ptr<TComponent>(std::move(component)));
    return ref;
  }
  // Announces opRemove for `component` to this owner and its siblings, then frees it.
  void FreeComponent(TComponent &component);

  // Told about components inserted into or removed from the owner; a component that keeps a
  // reference to a sibling drops it here on opRemove.
  virtual void Notification(TComponent &component, TOperation operation);

private:
  void Insert(std::unique_ptr<TComponent> component);

  std::string FName;
  TComponent *FOwner = nullptr;
  std::vector<std::unique_ptr<TComponent>> FComponents;
};

// Offered by a component that wants to be routed to without an action item.
class IAutoDispatch {
public:
  virtual bool IsEnabled() = 0;
  virtual TMethodType GetMethodType() = 0;
  // Returns true when the response is produced. Runs on many connection threads at once.
  virtual bool ServeRequest(TWebDispatcher &sender, TWebRequest &request,
                            TWebResponse &response) = 0;
  virtual const TMask &GetPathMask() = 0;

protected:
  ~IAutoDispatch() = default;
};

// The `WebDispatch` settings of an auto-dispatching component, with its compiled path mask.
class TWebDispatch {
public:
  // `componentName` is the path used while PathInfo is empty.
  explicit TWebDispatch(std::string componentName);

  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool enabled) noexcept { FEnabled = enabled; }
  TMethodType MethodType() const noexcept { return FMethodType; }
  void SetMethodType(TMethodType methodType) noexcept { FMethodType = methodType; }
  // The stored path, or the component's name while it is empty.
  std::string PathInfo() const;
  // A text equal (with case) to the component's name is stored as empty. Recompiles the mask;
  // throws EMaskException for an invalid one.
  void SetPathInfo(std::string pathInfo);
  // The normalised, compiled PathInfo.
  const TMask &Mask() const noexcept { return *FMask; }
  // Copies the settings of `other` (the component name stays).
  void Assign(const TWebDispatch &other);

private:
  void Compile();

  std::string FComponentName;
  bool FEnabled = true;
  TMethodType FMethodType = mtPost;
  std::string FPathInfo;
  std::optional<TMask> FMask;
};

// Supplies content for an action item's Producer.
class TContentProducer : public TComponent {
public:
  using TComponent::TComponent;
  virtual std::string Content() = 0;
};

// The content-producing interface a ProducerContent component may offer.
class IProduceContent {
public:
  virtual std::string ProduceContent() = 0;

protected:
  ~IProduceContent() = default;
};

class TWebActionItems;
class TWebActionItem;

using TWebActionEvent = std::function<void(TWebActionItem &sender, TWebRequest &request,
                                           TWebResponse &response, bool &handled)>;

// One action item of a module; settings are made while the module is built, then only read.
class TWebActionItem {
public:
  const std::string &Name() const noexcept { return FName; }
  // Throws Exception "Duplicate action name" when another item has the name in any letter case.
  void SetName(std::string name);
  bool Default() const noexcept { return FDefault; }
  // Setting it clears it on every other item.
  void SetDefault(bool value);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool value) noexcept { FEnabled = value; }
  TMethodType MethodType() const noexcept { return FMethodType; }
  void SetMethodType(TMethodType value) noexcept { FMethodType = value; }
  // The stored path, else "/" + the producer's name when a producer is set, else empty.
  std::string PathInfo() const;
  // Normalised when not empty; recompiles the mask (throws EMaskException when invalid).
  void SetPathInfo(std::string pathInfo);
  TContentProducer *Producer() const noexcept { return FProducer; }
  void SetProducer(TContentProducer *producer);
  TComponent *ProducerContent() const noexcept { return FProducerContent; }
  void SetProducerContent(TComponent *component) noexcept { FProducerContent = component; }
  const TWebActionEvent &OnAction() const noexcept { return FOnAction; }
  void SetOnAction(TWebActionEvent handler) { FOnAction = std::move(handler); }

  const TMask &Mask() const noexcept { return *FMask; }
  // Tries the item for a request (normal pass when `defaultPass` is false).
  bool DispatchAction(TWebRequest &request, TWebResponse &response, bool defaultPass);

private:
  friend class TWebActionItems;
  explicit TWebActionItem(TWebActionItems &collection) : FCollection(collection) {}
  void Compile();

  TWebActionItems &FCollection;
  std::string FName;
  bool FDefault = false;
  bool FEnabled = true;
  TMethodType FMethodType = mtAny;
  std::string FPathInfo;
  TContentProducer *FProducer = nullptr;
  TComponent *FProducerContent = nullptr;
  TWebActionEvent FOnAction;
  std::optional<TMask> FMask;
};

// The ordered action collection of a module.
class TWebActionItems {
public:
  // Appends an item named "WebActionItem%d" with the lowest free number from 1.
  TWebActionItem &Add();
  std::size_t Count() const noexcept { return FItems.size(); }
  TWebActionItem &operator[](std::size_t index) const { return *FItems[index]; }
  TWebActionItem *Find(std::string_view name) const noexcept;
  auto begin() const noexcept { return FItems.begin(); }
  auto end() const noexcept { return FItems.end(); }

private:
  friend class TWebActionItem;
  std::vector<std::unique_ptr<TWebActionItem>> FItems;
};

using TWebDispatchEvent = std::function<void(TWebDispatcher &sender, TWebRequest &request,
                                             TWebResponse &response, bool &handled)>;

// Owner of the action items and the routing rules. Built once, then only read, so RouteRequest
// takes no lock. An owner holds at most one dispatcher, and a dispatcher holds no other one.
class TWebDispatcher : public TComponent {
public:
  explicit TWebDispatcher(std::string name);
  ~TWebDispatcher() override;

  TWebActionItems &Actions() noexcept { return FActions; }
  const std::vector<IAutoDispatch *> &AutoDispatchList() const noexcept { return FAutoDispatch; }
  void SetBeforeDispatch(TWebDispatchEvent hook) { FBeforeDispatch = std::move(hook); }
  void SetAfterDispatch(TWebDispatchEvent hook) { FAfterDispatch = std::move(hook); }
  bool HasAfterDispatch() const noexcept { return static_cast<bool>(FAfterDispatch); }

  // True when some handler produced the response. Errors of hooks and handlers propagate.
  // A module may wrap the routing (to trace it, or to answer a few requests itself).
  virtual bool RouteRequest(TWebRequest &request, TWebResponse &response);

  void Notification(TComponent &component, TOperation operation) override;

private:
  TWebActionItems FActions;
  std::vector<IAutoDispatch *> FAutoDispatch; // in insertion order; not owning
  TWebDispatchEvent FBeforeDispatch;
  TWebDispatchEvent FAfterDispatch;
};

// The base of the web module classes the front end creates.
class TWebModule : public TWebDispatcher {
public:
  using TWebDispatcher::TWebDispatcher;
};

} // namespace skiff
