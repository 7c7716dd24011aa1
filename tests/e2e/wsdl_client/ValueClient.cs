// Calls the value interface through the proxy that .NET's wsdl tool generated from its WSDL
// document: SetValue with the text of IN, then GetValue, whose answer goes to OUT. Both files
// are UTF-8, so no locale of the machine stands between the test and the text.
// Usage: mono client.exe IN OUT
using System.IO;
using System.Text;

public static class ValueClient {
  public static void Main(string[] args) {
    string value = File.ReadAllText(args[0], new UTF8Encoding(false));
    var service = new IMyInterfaceservice();
    service.SetValue(value);
    File.WriteAllText(args[1], service.GetValue(), new UTF8Encoding(false));
  }
}
