// Sends the group C echo headers through Axis stubs generated from an interop WSDL (Axis maps no
// headers declared apart from the body, so they go through the stub's header API) and checks the
// headers of each answer. Prints one line per mismatch.
// Usage: java InteropGroupCClient LOCATOR_CLASS ENDPOINT_URL
import java.lang.reflect.Method;
import java.net.URL;
import java.util.HashMap;
import java.util.Map;
import java.util.Objects;
import javax.xml.namespace.QName;
import org.apache.axis.client.Stub;
import org.apache.axis.message.SOAPHeaderElement;

public class InteropGroupCClient {
  static final String ECHO = "http://soapinterop.org/echoheader/";
  static final String OTHER = "http://other.soapinterop.org/echoheader/";
  static int failures = 0;

  static SOAPHeaderElement header(String ns, String name, String text, boolean must, String actor)
      throws Exception {
    SOAPHeaderElement element = new SOAPHeaderElement(ns, name);
    element.addTextNode(text);
    element.setMustUnderstand(must);
    if (actor != null)
      element.setActor(actor);
    return element;
  }

  // The text of each header of the last answer, by element name.
  static Map<String, String> answered(Stub stub) {
    Map<String, String> found = new HashMap<>();
    for (SOAPHeaderElement element : stub.getResponseHeaders())
      if (ECHO.equals(element.getNamespaceURI()))
        found.put(element.getName(), element.getValue());
    return found;
  }

  static void expect(String what, Object want, Object got) {
    if (!Objects.equals(want, got)) {
      failures++;
      System.out.println(what + ": want " + want + ", got " + got);
    }
  }

  public static void main(String[] args) throws Exception {
    Object locator = Class.forName(args[0]).getDeclaredConstructor().newInstance();
    Object port = null;
    for (Method m : locator.getClass().getMethods())
      if (m.getName().startsWith("get") && java.rmi.Remote.class.isAssignableFrom(m.getReturnType())
          && m.getParameterCount() == 1 && m.getParameterTypes()[0] == URL.class)
        port = m.invoke(locator, new URL(args[1]));
    Stub stub = (Stub) port;
    Method echoString = port.getClass().getMethod("echoString", String.class);
    // Axis drops a response header that holds a character beyond U+FFFF (in the body it reads
    // one): the text keeps to the first plane.
    String text = "Zo\u00eb \u03a9 \u65e5\u672c <&> \"' ]]>";

    stub.setHeader(header(ECHO, "echoMeStringRequest", text, true,
                          "http://schemas.xmlsoap.org/soap/actor/next"));
    expect("echoString", "x", echoString.invoke(port, "x"));
    Map<String, String> want = new HashMap<>();
    want.put("echoMeStringResponse", text);
    expect("understood header", want, answered(stub));

    stub.clearHeaders();
    stub.setHeader(header(ECHO, "echoMeStringRequest", "x", true, "http://example.org/another-node"));
    stub.setHeader(header(OTHER, "echoMeStringRequest", "x", false, null));
    expect("echoString", "y", echoString.invoke(port, "y"));
    expect("headers not for us", new HashMap<String, String>(), answered(stub));

    stub.clearHeaders();
    stub.setHeader(header(OTHER, "echoMeStringRequest", "x", true, null));
    try {
      echoString.invoke(port, "z");
      expect("not understood", "a MustUnderstand fault", "an answer");
    } catch (java.lang.reflect.InvocationTargetException e) {
      QName code = ((org.apache.axis.AxisFault) e.getCause()).getFaultCode();
      expect("not understood", "MustUnderstand", code.getLocalPart());
    }
    System.exit(failures == 0 ? 0 : 1);
  }
}
