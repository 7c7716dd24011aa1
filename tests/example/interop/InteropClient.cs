// Calls every base or group B operation through the proxy .NET's wsdl tool generated from an
// interop WSDL and compares each answer with what was sent; prints one line per mismatch. The
// proxy class (named by the WSDL's service) and the generated types are reached by reflection,
// so the one client serves ours and the published contract, base and group B, rpc/encoded and
// our document/literal restatement ("literal": there an empty array travels as no element, which
// the proxy reads as null, and the rank-2 array is an array of rows).
// Usage: mono client.exe base|B PROXY_CLASS ENDPOINT_URL [literal]
using System;
using System.Collections;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;

public class InteropClient {
  readonly object proxy;
  int Failures;
  static bool Literal;

  InteropClient(string proxyClass, string url) {
    proxy = Activator.CreateInstance(Type.GetType(proxyClass, true));
    proxy.GetType().GetProperty("Url").SetValue(proxy, url);
  }

  public static int Main(string[] args) {
    var client = new InteropClient(args[1], args[2]);
    Literal = args.Length > 3 && args[3] == "literal";
    if (args[0] == "base")
      client.Base();
    else
      client.GroupB();
    return client.Failures == 0 ? 0 : 1;
  }

  const string Unicode = "Zo\u00eb \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c \uD83D\uDE80 <&> \"' ]]>";

  // An object of the generated class `name` with the given properties.
  static object Make(string name, params object[] fields) {
    object made = Activator.CreateInstance(Type.GetType(name, true));
    for (int i = 0; i < fields.Length; i += 2)
      made.GetType().GetProperty((string)fields[i]).SetValue(made, fields[i + 1]);
    return made;
  }

  static object Struct(string text, int number, float single) {
    return Make("SOAPStruct", "varString", text, "varInt", number, "varFloat", single);
  }

  static Array ArrayOf(string name, params object[] items) {
    Array array = Array.CreateInstance(Type.GetType(name, true), items.Length);
    Array.Copy(items, array, items.Length);
    return array;
  }

  void Base() {
    foreach (string s in new[] { Unicode, "x", "  lead\ttab\nline  " })
      Echo("echoString", s);
    foreach (string[] a in new[] { new string[0], new[] { "one" }, new[] { Unicode, "b" } })
      Echo("echoStringArray", a);
    foreach (int i in new[] { int.MinValue, int.MaxValue, 0 })
      Echo("echoInteger", i);
    foreach (int[] a in new[] { new int[0], new[] { 1 }, new[] { int.MinValue, int.MaxValue } })
      Echo("echoIntegerArray", a);
    float[] floats = { 0.1f, 1.1754944E-38f, float.MaxValue, -float.MaxValue, 1.0000001f, 0f };
    foreach (float f in floats)
      Echo("echoFloat", f);
    foreach (float[] a in new[] { new float[0], new[] { 0.5f }, floats })
      Echo("echoFloatArray", a);
    object s1 = Struct(Unicode, int.MinValue, float.MaxValue);
    object s2 = Struct("b", int.MaxValue, 1.1754944E-38f);
    Echo("echoStruct", s1);
    Echo("echoStructArray", ArrayOf("SOAPStruct"));
    Echo("echoStructArray", ArrayOf("SOAPStruct", s1));
    Echo("echoStructArray", ArrayOf("SOAPStruct", s1, s2));
    Call("echoVoid");
    var all = new byte[256];
    for (int i = 0; i < 256; i++)
      all[i] = (byte)i;
    Echo("echoBase64", all);
    Echo("echoHexBinary", all);
    // .NET writes a date in the machine's zone: the instant and the milliseconds come back.
    Echo("echoDate", new DateTime(2001, 2, 3, 4, 5, 6, 789, DateTimeKind.Utc));
    foreach (string d in new[] { "79228162514264337593543950335", "-0.000000001" })
      Echo("echoDecimal", decimal.Parse(d, System.Globalization.CultureInfo.InvariantCulture));
    Echo("echoBoolean", true);
    Echo("echoBoolean", false);
  }

  // echo2DStringArray only on the literal binding: the wsdl tool maps an encoded string[,] to
  // string[].
  void GroupB() {
    if (Literal)
      Echo("echo2DStringArray", ArrayOf("ArrayOfString2DItem",
                                        Make("ArrayOfString2DItem", "item", new[] { "a", "<&>", Unicode }),
                                        Make("ArrayOfString2DItem", "item", new[] { "d", "e", "f" })));
    object s1 = Struct(Unicode, int.MinValue, float.MaxValue);
    Expect("echoStructAsSimpleTypes", new object[] { Unicode, int.MinValue, float.MaxValue },
           Call("echoStructAsSimpleTypes", s1));
    Expect("echoSimpleTypesAsStruct", Struct("b", int.MaxValue, 1.1754944E-38f),
           Call("echoSimpleTypesAsStruct", "b", int.MaxValue, 1.1754944E-38f)[0]);
    Echo("echoNestedStruct", Make("SOAPStructStruct", "varString", Unicode, "varInt", 7,
                                  "varFloat", 0.1f, "varStruct", Struct("b", 1, 0.5f)));
    foreach (string[] items in new[] { new[] { Unicode, "x" }, new[] { "one" } })
      Echo("echoNestedArray", Make("SOAPArrayStruct", "varString", "a", "varInt", 1, "varFloat",
                                   1.0000001f, "varArray", items));
  }

  // The result, then the out parameters, in order.
  object[] Call(string operation, params object[] arguments) {
    MethodInfo method = proxy.GetType().GetMethods().First(m => m.Name == operation);
    ParameterInfo[] parameters = method.GetParameters();
    var all = new object[parameters.Length];
    Array.Copy(arguments, all, arguments.Length);
    object result = method.Invoke(proxy, all);
    var outs = parameters.Where(p => p.IsOut).Select(p => all[p.Position]);
    return (method.ReturnType == typeof(void) ? outs : new[] { result }.Concat(outs)).ToArray();
  }

  void Echo(string operation, object value) { Expect(operation, value, Call(operation, value)[0]); }

  void Expect(string what, object want, object got) {
    if (Same(want, got))
      return;
    Failures++;
    Console.WriteLine(what + ": sent " + Show(want) + ", got " + Show(got));
  }

  static bool Same(object a, object b) {
    if (Literal && (a is IList && b == null || a == null && b is IList))
      return ((IList)(a ?? b)).Count == 0;
    if (a == null || b == null)
      return a == b;
    if (a is DateTime && b is DateTime)
      return ((DateTime)a).ToUniversalTime() == ((DateTime)b).ToUniversalTime();
    if (a is string || a.GetType().IsPrimitive || a is decimal)
      return a.Equals(b);
    if (a is IList && b is IList) {
      var x = (IList)a;
      var y = (IList)b;
      return x.Count == y.Count && Enumerable.Range(0, x.Count).All(i => Same(x[i], y[i]));
    }
    return a.GetType() == b.GetType() &&
           a.GetType().GetFields().All(f => Same(f.GetValue(a), f.GetValue(b))) &&
           a.GetType().GetProperties().All(p => Same(p.GetValue(a), p.GetValue(b)));
  }

  static string Show(object value) {
    if (value is IList && !(value is string))
      return "[" + string.Join(", ", ((IList)value).Cast<object>().Select(Show)) + "]";
    if (value == null || value is string || value.GetType().IsPrimitive || value is decimal ||
        value is DateTime)
      return value == null ? "null" : Convert.ToString(value, System.Globalization.CultureInfo.InvariantCulture);
    return "{" + string.Join(", ", value.GetType().GetFields().Select(f => f.Name + "=" + Show(f.GetValue(value)))
                                       .Concat(value.GetType().GetProperties().Select(p => p.Name + "=" + Show(p.GetValue(value))))) + "}";
  }
}
