// Calls the value interface through Axis stubs generated from its WSDL document: SetValue with
// the text of IN, then GetValue, whose answer goes to OUT. Both files are UTF-8, so no locale
// of the machine stands between the test and the text.
// Usage: java ValueClient IN OUT
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import org.example.skiff.IMyInterface;
import org.example.skiff.IMyInterfaceserviceLocator;

public class ValueClient {
  public static void main(String[] args) throws Exception {
    String value = new String(Files.readAllBytes(Paths.get(args[0])), StandardCharsets.UTF_8);
    IMyInterface service = new IMyInterfaceserviceLocator().getIMyInterfacePort();
    service.setValue(value);
    Files.write(Paths.get(args[1]), service.getValue().getBytes(StandardCharsets.UTF_8));
  }
}
