// Calls every group B operation through Axis stubs generated from an interop WSDL (ours or the
// published contract) and compares each answer with what was sent. Prints one line per mismatch.
// Usage: java InteropGroupBClient LOCATOR_CLASS ENDPOINT_URL
import java.lang.reflect.Method;
import java.net.URL;
import java.util.Arrays;
import java.util.Objects;
import javax.xml.rpc.holders.FloatHolder;
import javax.xml.rpc.holders.IntHolder;
import javax.xml.rpc.holders.StringHolder;
import org.soapinterop.xsd.SOAPArrayStruct;
import org.soapinterop.xsd.SOAPStruct;
import org.soapinterop.xsd.SOAPStructStruct;

public class InteropGroupBClient {
  static Object port;
  static int failures = 0;

  static Object call(String operation, Object... arguments) throws Exception {
    for (Method m : port.getClass().getMethods())
      if (m.getName().equals(operation) && m.getParameterCount() == arguments.length)
        return m.invoke(port, arguments);
    throw new NoSuchMethodException(operation);
  }

  static void expect(String what, Object want, Object got) {
    if (!Objects.deepEquals(want, got)) {
      failures++;
      Object[] pair = {want, got};
      System.out.println(what + ": want, got " + Arrays.deepToString(pair));
    }
  }

  public static void main(String[] args) throws Exception {
    Object locator = Class.forName(args[0]).getDeclaredConstructor().newInstance();
    for (Method m : locator.getClass().getMethods())
      if (m.getName().startsWith("get") && java.rmi.Remote.class.isAssignableFrom(m.getReturnType())
          && m.getParameterCount() == 1 && m.getParameterTypes()[0] == URL.class)
        port = m.invoke(locator, new URL(args[1]));
    String unicode = "Zo\u00eb \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c \uD83D\uDE80 <&> \"' ]]>";
    SOAPStruct s1 = new SOAPStruct(unicode, Integer.MIN_VALUE, Float.MAX_VALUE);
    SOAPStruct s2 = new SOAPStruct("b", Integer.MAX_VALUE, Float.MIN_NORMAL);

    StringHolder text = new StringHolder();
    IntHolder number = new IntHolder();
    FloatHolder single = new FloatHolder();
    call("echoStructAsSimpleTypes", s1, text, number, single);
    expect("echoStructAsSimpleTypes", new Object[] {unicode, Integer.MIN_VALUE, Float.MAX_VALUE},
           new Object[] {text.value, number.value, single.value});
    expect("echoSimpleTypesAsStruct", s2,
           call("echoSimpleTypesAsStruct", "b", Integer.MAX_VALUE, Float.MIN_NORMAL));
    for (String[][] grid : new String[][][] {{{"a", "<&>", unicode}, {"d", "e", "f"}}, {{"x"}}})
      expect("echo2DStringArray", grid, call("echo2DStringArray", (Object) grid));
    SOAPStructStruct nested = new SOAPStructStruct(unicode, 7, 0.1f, s2);
    expect("echoNestedStruct", nested, call("echoNestedStruct", nested));
    for (String[] items : new String[][] {{unicode, "", "x"}, {"one"}}) {
      SOAPArrayStruct withArray = new SOAPArrayStruct("a", 1, 1.0000001f, items);
      expect("echoNestedArray", withArray, call("echoNestedArray", withArray));
    }
    System.exit(failures == 0 ? 0 : 1);
  }
}
