// Sends the group C echo headers the way .NET users do when the generated proxy cannot: a proxy
// written by hand on SoapHttpClientProtocol, the struct header as a SoapHeader class and the
// others as SoapUnknownHeader elements. Prints one line per mismatch.
// (Mono's wsdl names an encoded header element after its type, {urn:interop}TEchoMeStruct, and
// maps a header of one value to an empty class: neither carries the echo headers.)
// Usage: mono client.exe ENDPOINT_URL
using System;
using System.Collections.Generic;
using System.Linq;
using System.Web.Services;
using System.Web.Services.Protocols;
using System.Xml;
using System.Xml.Serialization;

[SoapType("echoMeStructRequest", InteropGroupCClient.Echo)]
public class EchoMeStructRequest : SoapHeader {
  public string varString;
  public int varInt;
  public float varFloat;
}

[SoapType("echoMeStructResponse", InteropGroupCClient.Echo)]
public class EchoMeStructResponse : SoapHeader {
  public string varString;
  public int varInt;
  public float varFloat;
}

[WebServiceBinding(Name = "InteropTestPortType", Namespace = "http://soapinterop.org/")]
public class EchoHeaderProxy : SoapHttpClientProtocol {
  public EchoMeStructRequest StructIn;
  public SoapUnknownHeader[] Others;
  public EchoMeStructResponse StructOut;
  public SoapUnknownHeader[] OthersOut;

  [SoapHeader("StructIn")]
  [SoapHeader("Others")]
  [SoapHeader("StructOut", Direction = SoapHeaderDirection.Out)]
  [SoapHeader("OthersOut", Direction = SoapHeaderDirection.Out)]
  [SoapRpcMethod("http://soapinterop.org/", RequestNamespace = "http://soapinterop.org/",
                 ResponseNamespace = "http://soapinterop.org/")]
  [return: SoapElement("return")]
  public string echoString(string inputString) {
    return (string)Invoke("echoString", new object[] { inputString })[0];
  }
}

public class InteropGroupCClient {
  public const string Echo = "http://soapinterop.org/echoheader/";
  const string Other = "http://other.soapinterop.org/echoheader/";
  const string Next = "http://schemas.xmlsoap.org/soap/actor/next";
  const string Elsewhere = "http://example.org/another-node";
  const string Unicode = "Zo\u00eb \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c \uD83D\uDE80 <&> \"' ]]>";
  static int failures;
  static readonly XmlDocument Doc = new XmlDocument();

  static SoapUnknownHeader Raw(string ns, string name, string text, bool must, string actor) {
    XmlElement element = Doc.CreateElement("h", name, ns);
    element.InnerText = text;
    return new SoapUnknownHeader { Element = element, MustUnderstand = must, Actor = actor };
  }

  static EchoMeStructRequest Struct(string text, int number, float single, bool must, string actor) {
    return new EchoMeStructRequest { varString = text, varInt = number, varFloat = single,
                                     MustUnderstand = must, Actor = actor };
  }

  static void Expect(string what, string want, string got) {
    if (want != got) {
      failures++;
      Console.WriteLine(what + ": want [" + want + "], got [" + got + "]");
    }
  }

  static string StructText(string text, int number, float single) {
    return text + "|" + number + "|" + single.ToString("R", System.Globalization.CultureInfo.InvariantCulture);
  }

  // The answer's headers as "name=value" lines, sorted.
  static string Answered(EchoHeaderProxy proxy) {
    var found = new List<string>();
    if (proxy.StructOut != null)
      found.Add("echoMeStructResponse=" +
                StructText(proxy.StructOut.varString, proxy.StructOut.varInt, proxy.StructOut.varFloat));
    foreach (SoapUnknownHeader h in proxy.OthersOut ?? new SoapUnknownHeader[0])
      found.Add(h.Element.LocalName + "=" + h.Element.InnerText + (h.Element.NamespaceURI == Echo ? "" : " in " + h.Element.NamespaceURI));
    found.Sort(StringComparer.Ordinal);
    return string.Join("\n", found);
  }

  static void Call(string what, EchoMeStructRequest structIn, SoapUnknownHeader[] others, string want) {
    var proxy = new EchoHeaderProxy { Url = url, StructIn = structIn, Others = others };
    try {
      Expect(what + ": echoString", "x", proxy.echoString("x"));
      Expect(what + ": headers", want, Answered(proxy));
    } catch (SoapException e) {
      Expect(what, want, "fault " + e.Code.Name);
    }
  }

  static string url;

  public static int Main(string[] args) {
    url = args[0];
    Call("string", null, new[] { Raw(Echo, "echoMeStringRequest", Unicode, false, null) },
         "echoMeStringResponse=" + Unicode);
    Call("struct", Struct(Unicode, int.MinValue, 3.4028235E38f, false, null), null,
         "echoMeStructResponse=" + StructText(Unicode, int.MinValue, 3.4028235E38f));
    Call("both, must be understood, for next", Struct("b", int.MaxValue, 1.1754944E-38f, true, Next),
         new[] { Raw(Echo, "echoMeStringRequest", "<&>", true, Next) },
         "echoMeStringResponse=<&>\nechoMeStructResponse=" + StructText("b", int.MaxValue, 1.1754944E-38f));
    Call("not understood", null, new[] { Raw(Other, "echoMeStringRequest", "x", true, null) },
         "fault MustUnderstand");
    Call("not understood, not required", null,
         new[] { Raw(Other, "echoMeStringRequest", "x", false, null) }, "");
    Call("for another node", Struct("s", 1, 0.5f, true, Elsewhere),
         new[] { Raw(Echo, "echoMeStringRequest", "x", true, Elsewhere),
                 Raw(Other, "echoMeStructRequest", "x", true, Elsewhere) }, "");
    return failures == 0 ? 0 : 1;
  }
}
