// The people checks through the proxy Mono's wsdl generated from the literal WSDL.
// Usage: client.exe URL (the literal endpoint); exits 1 with the failed checks listed.
using System;
using System.Collections.Generic;
using System.Web.Services.Protocols;
using System.Xml;

public static class PeopleClient {
  static readonly List<string> Failures = new List<string>();

  static void Check(bool ok, string what) {
    if (!ok)
      Failures.Add(what);
  }

  public static int Main(string[] args) {
    var people = new IPeopleservice();
    people.Url = args[0];

    string name = "Zo\u00eb \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c \U0001F680 <&> \"'";
    DateTimeOffset born = new DateTimeOffset(1990, 5, 17, 8, 30, 15, 123, TimeSpan.FromMinutes(330));
    var sent = new TPerson { Name = name, Age = int.MinValue, Height = 1.0000000000000002,
                             Born = born.UtcDateTime };
    TPerson back = people.Echo(sent);
    Check(back.Name == name, "Unicode name: " + back.Name);
    Check(back.Age == int.MinValue, "age: " + back.Age);
    Check(back.Height == 1.0000000000000002, "height: " + back.Height.ToString("R"));
    Check(back.Born.HasValue && back.Born.Value.ToUniversalTime() == born.UtcDateTime,
          "born: " + back.Born);
    Check(people.Echo(new TPerson { Name = "x" }).Born == null, "nil Born");
    Check(people.Echo(null) == null, "nil person");

    // .NET reads an array part without items as null.
    TPerson[] none = people.List(0);
    Check(none == null || none.Length == 0, "empty list");
    TPerson[] many = people.List(1000);
    Check(many.Length == 1000 && many[999].Name == "P1000" && many[999].Age == 1000,
          "List(1000): " + many.Length);

    foreach (var c in new[] { Tuple.Create("Fail", "42"), Tuple.Create("List", "400") }) {
      try {
        if (c.Item1 == "Fail")
          people.Fail("no such person");
        else
          people.List(1001);
        Check(false, c.Item1 + " raised nothing");
      } catch (SoapException e) {
        var ns = new XmlNamespaceManager(new NameTable());
        ns.AddNamespace("p", "urn:uPeople");
        XmlNode code = e.Detail == null ? null : e.Detail.SelectSingleNode("p:EPeopleFault/p:Code", ns);
        Check(code != null && code.InnerText == c.Item2, c.Item1 + " fault Code: " +
              (e.Detail == null ? "no detail" : e.Detail.OuterXml));
        if (c.Item1 == "Fail")
          Check(e.Message == "no such person", "fault message: " + e.Message);
      }
    }

    foreach (string failure in Failures)
      Console.Error.WriteLine("FAILED: " + failure);
    Console.WriteLine(Failures.Count == 0 ? ".NET people checks passed" : ".NET checks failed");
    return Failures.Count == 0 ? 0 : 1;
  }
}
