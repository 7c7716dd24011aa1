#include <skiff/soap/invoker.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <skiff/platform/format.h>
#include <skiff/platform/scope_exit.h>
#include <skiff/platform/thread_memo.h>
#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/namespaces.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/invocation.h>
#include <skiff/soap/ws_security.h>
#include <skiff/soap/xop.h>

namespace skiff {

namespace {

constexpr std::string_view MsgNoClass = "No class registered for invokable interface %s";
constexpr std::string_view MsgNoMethod = "No method named '%s' is supported by interface '%s'";
// The fault text for a throw of something that is no std::exception.
constexpr std::string_view MsgUnknownException = "Unknown exception in the called method";

// The metadata of an interface with all ancestor slots. Descriptors never change, so each
// thread describes an interface once; a description that fails is not kept and fails again on
// the next call.
const TIntfMetaData &MetaDataOf(PTypeInfo intf) {
  thread_local TThreadMemo<PTypeInfo, TIntfMetaData> cache;
  return *cache.Get(intf, [intf] {
    std::optional<TIntfMetaData> md(std::in_place);
    DescribeInterface(intf, *md, true);
    return md;
  });
}

// A reference to one of the object's interfaces, empty when it does not implement it.
TRef<IInterface> ReferenceFor(TObject &object, const TGUID &iid) {
  IInterface *intf = nullptr;
  if (!object.GetInterface(iid, &intf))
    return {};
  return TRef<IInterface>::Adopt(intf);
}

} // namespace

// --- TSoapPascalInvoker ---

TSoapPascalInvoker::TSoapPascalInvoker()
    : FOwnConverter(std::make_unique<TOPToSoapDomConvert>()), FConverter(FOwnConverter.get()) {}

TSoapPascalInvoker::~TSoapPascalInvoker() = default;

void TSoapPascalInvoker::SetConverter(TOPToSoapDomConvert *converter) {
  if (converter == nullptr) {
    if (!FOwnConverter)
      FOwnConverter = std::make_unique<TOPToSoapDomConvert>();
    FConverter = FOwnConverter.get();
    return;
  }
  FConverter = converter;
  FOwnConverter.reset();
}

TWebServiceBindingType OutputBindingType(const TIntfMethEntry &entry) {
  // The attachment class is a built-in entry of the type registry, which never changes it.
  static const TClass attachment =
      TypeRegistry().ClassForXml(TypesNamespaceW(), u"TSOAPAttachment");
  const auto sendsAttachment = [](PTypeInfo type) {
    return attachment != nullptr && type != nullptr && type->Kind == tkClass &&
           type->Class->InheritsFrom(attachment);
  };
  if (sendsAttachment(entry.ResultType))
    return btMime;
  for (const TIntfParamEntry &arg : entry.Args)
    if ((arg.ArgFlags.Contains(pfVar) || arg.ArgFlags.Contains(pfOut)) &&
        sendsAttachment(arg.ArgType))
      return btMime;
  return btSoap;
}

void TSoapPascalInvoker::DispatchCall(const TClassInfo *implClass, PTypeInfo intf,
                                      std::string_view methodName, std::string_view request,
                                      std::string &response, TWebServiceBindingType &bindingType,
                                      TSoapDataList *attachments, bool *faulted, int *faultStatus,
                                      bool literal, std::string *requestBytes) {
  // Each call converts with its own copy of the options and its own tables, so calls on other
  // threads never see its changes.
  TSOAPConvState state(Converter().Options(), attachments);
  state.Literal = literal;
  if (!FOnException)
    state.RequestBytes = requestBytes;
  const auto fail = [&](const Exception &e) {
    // The client's parts must not ride back with the fault.
    if (attachments != nullptr)
      attachments->Clear();
    // A fault of an MTOM call goes back as plain XML, which every MTOM client reads.
    if (bindingType == btMtom)
      bindingType = btSoap;
    // Failures before the call proper are written by a converter made for the purpose, with the
    // options a new converter has.
    if (faultStatus != nullptr && dynamic_cast<const EWSSecurityFault *>(&e) != nullptr)
      *faultStatus = 500;
    const TOPToSoapDomConvert faultConverter;
    TSOAPConvState faultState(faultConverter.Options());
    faultState.Literal = literal;
    faultConverter.WriteFault(faultState, e, response);
  };
  if (faulted != nullptr)
    *faulted = true;
  if (faultStatus != nullptr)
    *faultStatus = 0;
  try {
    const bool callFaulted =
        RunCall(state, implClass, intf, methodName, request, response, bindingType);
    if (faulted != nullptr)
      *faulted = callFaulted;
  } catch (const Exception &e) {
    fail(e);
  } catch (const std::exception &e) {
    fail(Exception(e.what()));
  }
}

bool TSoapPascalInvoker::RunCall(TSOAPConvState &state, const TClassInfo *implClass, PTypeInfo intf,
                                 std::string_view methodName, std::string_view request,
                                 std::string &response, TWebServiceBindingType &bindingType) {
  const TOPToSoapDomConvert &converter = Converter();
  int methodIndex = -1;
  const TIntfMetaData &md = MetaDataOf(intf);
  TInvContext ctx;
  TCurrentInvContextGuard current(&ctx);

  if (IntfRegistry().InterfaceOptions(intf).Contains(optDocumentStyle))
    state.Options.Include(soDocument);
  else
    state.Options.Exclude(soDocument);

  if (!methodName.empty())
    methodIndex = LookupMethodIndex(md, methodName, -1);

  if (FBeforeDispatch)
    FBeforeDispatch(methodName, request);
  bool handled = false;
  if (FBeforeDispatch2) {
    FBeforeDispatch2(methodName, request, response, bindingType, handled);
    if (handled)
      return false;
  }

  state.TempDir = converter.TempDir();
  state.DecodedBudget = converter.MaxDecodedBytes();
  state.XopRequest = bindingType == btMtom && state.Attachments != nullptr;
  // A client that sent attachments the older way gets them back that way.
  if ((state.XopRequest || (converter.Mtom() && bindingType != btMime)) &&
      state.Attachments != nullptr)
    state.XopThreshold = std::max<std::int64_t>(converter.MtomThreshold(), 0);

  THeaderList inbound;
  THeaderList outbound;
  std::optional<TSecurityHeader> security;
  if (FTokenChecker)
    state.Security = &security.emplace();
  const bool bytesTaken = state.RequestBytes != nullptr;
  converter.ReadRequest(state, request, md, inbound, ctx, methodIndex);
  if (bytesTaken)
    request = {}; // parsed in place and gone with the document
  // Every part of an XOP package belongs to one value; a part nothing names is a client's error.
  if (state.XopRequest)
    CheckXopPartsTaken(*state.Attachments, state.XopTaken);
  if (FTokenChecker) {
    const bool required = FTokenChecker->Required(md.IntfName);
    if (security->Seen || required)
      ctx.AuthenticatedUser =
          FTokenChecker->Check(*security, required, std::chrono::system_clock::now());
  }
  // An empty Body selects nothing; calling anyway would reach past the method table.
  if (methodIndex < 0 || methodIndex >= static_cast<int>(md.MethodEntries.size()))
    throw ESOAPDomConvertError(Format(MsgNoMethod, methodName, md.IntfName));

  bool partsCleared = false;
  const auto fail = [&](const Exception &e) {
    // Before the call the list still holds the client's parts; after it, what the answer queued.
    if (!partsCleared && state.Attachments != nullptr)
      state.Attachments->Clear();
    if (state.XopThreshold >= 0) {
      // Parts queued before the failure do not go with the fault, which is plain XML.
      state.Attachments->Clear();
      bindingType = btSoap;
    }
    converter.WriteFault(state, e, response);
    if (FOnException)
      FOnException(methodName, request, response);
  };
  try {
    TObject *object = IntfRegistry().CreateImplementation(implClass);
    if (object == nullptr)
      throw Exception(Format(MsgNoClass, md.IntfName));
    // A new object counts no references yet: the root reference keeps it for the call, also
    // when it lacks the called interface, and releasing it frees the object on every path. An
    // object without any interface has no count to release, so the call owns it outright.
    TRef<IInterface> keep = ReferenceFor(*object, IInterface::IID);
    const std::unique_ptr<TObject> owned(keep ? nullptr : object);
    TRef<IInterface> headerAccess = ReferenceFor(*object, IHeadersSetter::IID);
    auto *headersSetter = static_cast<IHeadersSetter *>(headerAccess.Get());
    if (headersSetter != nullptr)
      headersSetter->BindHeaderLists(&inbound, &outbound);
    // The lists live only for this call; an object that outlives it must not reach them.
    const TScopeExit unbind([&] {
      if (headersSetter != nullptr)
        headersSetter->BindHeaderLists(nullptr, nullptr);
    });
    const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(methodIndex)];
    bindingType = OutputBindingType(entry);
    {
      // Once the method has run, also when it failed, the request's headers and the client's
      // parts are done with.
      const TScopeExit clearInbound([&] { inbound.Clear(); });
      const TScopeExit clearParts([&] {
        if (state.Attachments != nullptr)
          state.Attachments->Clear();
        partsCleared = true;
      });
      TInterfaceInvoker().CallMethod(object, md, methodIndex, ctx);
    }
    {
      const TScopeExit clearOutbound([&] { outbound.Clear(); });
      converter.WriteResponse(state, md, methodIndex, &outbound, response, ctx);
    }
    // An MTOM caller gets an XOP package; others only when a value went out as a part.
    if (state.XopThreshold >= 0)
      bindingType = state.XopRequest || !state.Attachments->Empty() ? btMtom : btSoap;
    if (FAfterDispatch)
      FAfterDispatch(methodName, response);
    return false;
  } catch (const Exception &e) {
    fail(e);
  } catch (const std::exception &e) {
    // Whatever the method throws becomes a fault: a std::exception with its what() as the
    // fault string, anything else with a fixed text.
    fail(Exception(e.what()));
  } catch (...) {
    fail(Exception(std::string(MsgUnknownException)));
  }
  return true;
}

} // namespace skiff
