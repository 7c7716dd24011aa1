/*
 * Routes web requests through a tree of owned components. RouteRequest tries the action items in
 * order, then the auto-dispatching components, then the default item once more, and stops at the
 * first that reports the request as handled. Inserting or freeing a component sends a
 * Notification, from which the dispatcher keeps its borrowed pointers to components up to date.
 * Each action item and each TWebDispatch holds a compiled mask, which has to be rebuilt whenever
 * the path it comes from changes.
 */
#include <skiff/web/web_module.h>

#include <algorithm>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

constexpr std::string_view MsgDuplicateActionName = "Duplicate action name";
constexpr std::string_view MsgOnlyOneDispatcher = "Only one WebDispatcher per form/data module";
constexpr std::string_view DefaultActionName = "WebActionItem%d";

bool IsDispatcher(const TComponent &component) noexcept {
  return dynamic_cast<const TWebDispatcher *>(&component) != nullptr;
}

bool AcceptsMethod(TMethodType accepted, TMethodType requested) noexcept {
  return accepted == mtAny || accepted == requested;
}

} // namespace

// ---- TComponent

TComponent::~TComponent() {
  // Owned components die in reverse order of insertion, so a component never outlives one it
  // was inserted after.
  while (!FComponents.empty())
    FComponents.pop_back();
}

TComponent *TComponent::FindComponent(std::string_view name) const noexcept {
  for (const auto &c : FComponents)
    if (SameTextIgnoreCase(c->Name(), name))
      return c.get();
  return nullptr;
}

void TComponent::Insert(std::unique_ptr<TComponent> component) {
  // The check runs before the owner or the list is touched, so a refusal leaves this owner as it
  // was; the refused component is destroyed with the parameter.
  if (IsDispatcher(*component)) {
    const bool holdsOne = std::any_of(FComponents.begin(), FComponents.end(),
                                      [](const auto &c) { return IsDispatcher(*c); });
    if (IsDispatcher(*this) || holdsOne)
      throw Exception(std::string(MsgOnlyOneDispatcher));
  }
  component->FOwner = this;
  FComponents.push_back(std::move(component));
  Notification(*FComponents.back(), opInsert);
}

void TComponent::FreeComponent(TComponent &component) {
  auto it = std::find_if(FComponents.begin(), FComponents.end(),
                         [&](const auto &c) { return c.get() == &component; });
  if (it == FComponents.end())
    return;
  // Receivers compare the pointer and cast the object, so they must be told while it is still
  // alive and before it leaves the list.
  Notification(component, opRemove);
  FComponents.erase(it);
}

void TComponent::Notification(TComponent &component, TOperation operation) {
  for (const auto &c : FComponents)
    if (c.get() != &component)
      c->Notification(component, operation);
}

// ---- TWebDispatch

TWebDispatch::TWebDispatch(std::string componentName) : FComponentName(std::move(componentName)) {
  Compile();
}

std::string TWebDispatch::PathInfo() const {
  return FPathInfo.empty() ? FComponentName : FPathInfo;
}

void TWebDispatch::SetPathInfo(std::string pathInfo) {
  FPathInfo = pathInfo == FComponentName ? std::string() : std::move(pathInfo);
  Compile();
}

void TWebDispatch::Assign(const TWebDispatch &other) {
  FEnabled = other.FEnabled;
  FMethodType = other.FMethodType;
  // Reads the effective path, not the stored one: if other is named "A" and has no stored path,
  // this object takes the path "A".
  SetPathInfo(other.PathInfo());
}

void TWebDispatch::Compile() { FMask.emplace(NormalizeDispatchPath(PathInfo())); }

// ---- TWebActionItem

void TWebActionItem::SetName(std::string name) {
  // The item itself is skipped, so a change of letter case in its own name is allowed.
  for (const auto &item : FCollection.FItems)
    if (item.get() != this && SameTextIgnoreCase(item->FName, name))
      throw Exception(std::string(MsgDuplicateActionName));
  FName = std::move(name);
}

void TWebActionItem::SetDefault(bool value) {
  if (value)
    for (const auto &item : FCollection.FItems)
      item->FDefault = false;
  FDefault = value;
}

std::string TWebActionItem::PathInfo() const {
  if (!FPathInfo.empty())
    return FPathInfo;
  if (FProducer != nullptr)
    return "/" + FProducer->Name();
  return {};
}

void TWebActionItem::SetPathInfo(std::string pathInfo) {
  FPathInfo = NormalizeDispatchPath(pathInfo);
  Compile();
}

void TWebActionItem::SetProducer(TContentProducer *producer) {
  FProducer = producer;
  Compile();
}

// No normalising is needed here: a stored path has been through SetPathInfo and a producer's path
// starts with "/". An empty path compiles to a mask that matches only an empty request path.
void TWebActionItem::Compile() { FMask.emplace(PathInfo()); }

bool TWebActionItem::DispatchAction(TWebRequest &request, TWebResponse &response,
                                    bool defaultPass) {
  // The default pass ignores the enabled flag, the method and the path, so even a disabled default
  // item can answer there.
  const bool candidate =
      (defaultPass && FDefault) || (FEnabled && AcceptsMethod(FMethodType, request.MethodType()) &&
                                    FMask->Matches(request.PathInfo()));
  if (!candidate)
    return false;
  bool result = false;
  if (FProducer != nullptr) {
    result = true;
    response.SetContent(FProducer->Content());
  } else if (FProducerContent != nullptr) {
    // A component that does not offer IProduceContent leaves the result false and the response
    // untouched.
    auto *producer = dynamic_cast<IProduceContent *>(FProducerContent);
    result = producer != nullptr;
    if (producer != nullptr)
      response.SetContent(producer->ProduceContent());
  }
  if (FOnAction) {
    // The handler runs after any producer and its flag replaces their result. Since it starts
    // true, a handler that ignores it counts as having handled the request.
    bool handled = true;
    FOnAction(*this, request, response, handled);
    result = handled;
  }
  return result;
}

// ---- TWebActionItems

TWebActionItem &TWebActionItems::Add() {
  // Gaps are filled first: with WebActionItem1 and WebActionItem3 present, the new item becomes
  // WebActionItem2.
  int number = 1;
  while (Find(Format(DefaultActionName, number)) != nullptr)
    ++number;
  FItems.push_back(std::unique_ptr<TWebActionItem>(new TWebActionItem(*this)));
  TWebActionItem &item = *FItems.back();
  item.FName = Format(DefaultActionName, number);
  // The constructor leaves the mask unset, and both Mask and DispatchAction dereference it, so it
  // is compiled before the item is handed out.
  item.Compile();
  return item;
}

TWebActionItem *TWebActionItems::Find(std::string_view name) const noexcept {
  for (const auto &item : FItems)
    if (SameTextIgnoreCase(item->Name(), name))
      return item.get();
  return nullptr;
}

// ---- TWebDispatcher

TWebDispatcher::TWebDispatcher(std::string name) : TComponent(std::move(name)) {}

TWebDispatcher::~TWebDispatcher() {
  // The list only borrows; the components die with the TComponent base after this.
  FAutoDispatch.clear();
}

void TWebDispatcher::Notification(TComponent &component, TOperation operation) {
  TComponent::Notification(component, operation);
  auto *autoDispatch = dynamic_cast<IAutoDispatch *>(&component);
  if (operation == opInsert) {
    if (autoDispatch != nullptr)
      FAutoDispatch.push_back(autoDispatch);
    return;
  }
  if (autoDispatch != nullptr)
    std::erase(FAutoDispatch, autoDispatch);
  for (const auto &item : FActions) {
    // Dropping the producer goes through the setter because the item's path may come from the
    // producer's name, and the mask must then be rebuilt. Producer content has no part in the
    // path.
    if (item->Producer() == &component)
      item->SetProducer(nullptr);
    if (item->ProducerContent() == &component)
      item->SetProducerContent(nullptr);
  }
}

bool TWebDispatcher::RouteRequest(TWebRequest &request, TWebResponse &response) {
  if (response.Sent())
    return true;
  bool outcome = false;
  if (FBeforeDispatch) {
    // Starts false, so a hook that only looks at the request lets routing go on. Sending the
    // response also ends the routing, whatever the flag says.
    bool handled = false;
    FBeforeDispatch(*this, request, response, handled);
    outcome = handled || response.Sent();
  }

  TWebActionItem *defaultItem = nullptr;
  for (auto it = FActions.begin(); !outcome && it != FActions.end(); ++it) {
    TWebActionItem &item = **it;
    outcome = item.DispatchAction(request, response, false);
    // The default item is noted even though it has just been tried by its normal rules. If nothing
    // handles the request, this loop has visited every item, so the default one cannot be missed.
    if (item.Default())
      defaultItem = &item;
  }

  for (auto it = FAutoDispatch.begin(); !outcome && it != FAutoDispatch.end(); ++it) {
    IAutoDispatch &target = **it;
    if (target.IsEnabled() && AcceptsMethod(target.GetMethodType(), request.MethodType()) &&
        target.GetPathMask().Matches(request.PathInfo()))
      outcome = target.ServeRequest(*this, request, response);
  }

  if (!outcome && defaultItem != nullptr)
    outcome = defaultItem->DispatchAction(request, response, true);

  // The hook sees only a handled response that is not yet sent. It may clear the flag, which makes
  // the whole call return false.
  if (outcome && !response.Sent() && FAfterDispatch) {
    bool handled = true;
    FAfterDispatch(*this, request, response, handled);
    outcome = handled;
  }
  return outcome;
}

} // namespace skiff
