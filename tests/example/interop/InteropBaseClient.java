// Calls every base operation through Axis stubs generated from an interop WSDL (ours or the
// published contract; the port is found by reflection, as the two name their packages
// differently) and compares each answer with what was sent. Prints one line per mismatch.
// Usage: java InteropBaseClient LOCATOR_CLASS ENDPOINT_URL
import java.lang.reflect.Method;
import java.math.BigDecimal;
import java.net.URL;
import java.util.Arrays;
import java.util.Calendar;
import java.util.Objects;
import java.util.TimeZone;
import org.soapinterop.xsd.SOAPStruct;

public class InteropBaseClient {
  static Object port;
  static int failures = 0;

  static Object call(String operation, Object... arguments) throws Exception {
    for (Method m : port.getClass().getMethods())
      if (m.getName().equals(operation) && m.getParameterCount() == arguments.length)
        return m.invoke(port, arguments);
    throw new NoSuchMethodException(operation);
  }

  static void echo(String operation, Object value) throws Exception {
    Object back = call(operation, value);
    if (!Objects.deepEquals(back, value)) {
      failures++;
      System.out.println(operation + ": sent " + show(value) + ", got " + show(back));
    }
  }

  static String show(Object value) {
    return value instanceof Object[] ? Arrays.deepToString((Object[]) value)
        : value instanceof float[] ? Arrays.toString((float[]) value)
        : value instanceof int[] ? Arrays.toString((int[]) value)
        : value instanceof byte[] ? Arrays.toString((byte[]) value) : String.valueOf(value);
  }

  public static void main(String[] args) throws Exception {
    Object locator = Class.forName(args[0]).getDeclaredConstructor().newInstance();
    for (Method m : locator.getClass().getMethods())
      if (m.getName().startsWith("get") && java.rmi.Remote.class.isAssignableFrom(m.getReturnType())
          && m.getParameterCount() == 1 && m.getParameterTypes()[0] == URL.class)
        port = m.invoke(locator, new URL(args[1]));
    String unicode = "Zo\u00eb \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c \uD83D\uDE80 <&> \"' ]]>";
    for (String s : new String[] {unicode, "x", "  lead\ttab\nline  "})
      echo("echoString", s);
    for (String[] a : new String[][] {{}, {"one"}, {unicode, "b"}})
      echo("echoStringArray", a);
    for (int i : new int[] {Integer.MIN_VALUE, Integer.MAX_VALUE, 0})
      echo("echoInteger", i);
    for (int[] a : new int[][] {{}, {1}, {Integer.MIN_VALUE, Integer.MAX_VALUE}})
      echo("echoIntegerArray", a);
    float[] floats = {0.1f, Float.MIN_NORMAL, Float.MAX_VALUE, -Float.MAX_VALUE, 1.0000001f, 0f};
    for (float f : floats)
      echo("echoFloat", f);
    for (float[] a : new float[][] {{}, {0.5f}, floats})
      echo("echoFloatArray", a);
    SOAPStruct s1 = new SOAPStruct(unicode, Integer.MIN_VALUE, Float.MAX_VALUE);
    SOAPStruct s2 = new SOAPStruct("b", Integer.MAX_VALUE, Float.MIN_NORMAL);
    echo("echoStruct", s1);
    for (SOAPStruct[] a : new SOAPStruct[][] {{}, {s1}, {s1, s2}})
      echo("echoStructArray", a);
    call("echoVoid");
    byte[] all = new byte[256];
    for (int i = 0; i < 256; i++)
      all[i] = (byte) i;
    echo("echoBase64", all);
    echo("echoHexBinary", all);
    // Axis writes every date in UTC: the instant and the milliseconds come back.
    Calendar date = Calendar.getInstance(TimeZone.getTimeZone("GMT-05:30"));
    date.clear();
    date.set(2001, Calendar.FEBRUARY, 3, 4, 5, 6);
    date.set(Calendar.MILLISECOND, 789);
    Calendar back = (Calendar) call("echoDate", date);
    if (back.getTimeInMillis() != date.getTimeInMillis()) {
      failures++;
      System.out.println("echoDate: sent " + date.getTimeInMillis() + ", got " + back.getTimeInMillis());
    }
    for (String d : new String[] {"123456789012345678901234567890.123456789", "-0.000000001"})
      echo("echoDecimal", new BigDecimal(d));
    echo("echoBoolean", true);
    echo("echoBoolean", false);
    System.exit(failures == 0 ? 0 : 1);
  }
}
