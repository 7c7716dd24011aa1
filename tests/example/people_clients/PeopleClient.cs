// Echo of one person and List(3) of the people example through the proxy that .NET's wsdl tool
// generated from its WSDL; prints "NAME AGE" of the echo, then the listed names.
using System;
public static class PeopleClient {
  public static void Main() {
    var service = new IPeopleservice();
    var back = service.Echo(new TPerson { Name = "Zoë 日本 😀 <&>", Age = 7, Height = 1.5, Born = DateTime.UtcNow });
    var line = back.Name + " " + back.Age;
    foreach (var p in service.List(3)) line += " " + p.Name;
    Console.WriteLine(line);
  }
}
