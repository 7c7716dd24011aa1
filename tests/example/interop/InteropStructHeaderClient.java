// Sends the group C struct header (echoMeStructRequest) through an Axis stub generated from our
// WSDL, set by hand through the stub's header API (Axis maps no header declared apart from the
// body), and checks the struct header of each answer. Prints one line per mismatch.
// Usage: java InteropStructHeaderClient ENDPOINT_URL
import java.net.URL;
import java.util.ArrayList;
import java.util.Iterator;
import java.util.List;
import java.util.Objects;
import javax.xml.soap.SOAPElement;
import org.apache.axis.client.Stub;
import org.apache.axis.message.SOAPHeaderElement;
import org.example.skiff.InteropTestPortType;
import org.example.skiff.InteropTestPortTypeserviceLocator;

public class InteropStructHeaderClient {
  static final String ECHO = "http://soapinterop.org/echoheader/";
  static final String OTHER = "http://other.soapinterop.org/echoheader/";
  static int failures = 0;

  static SOAPHeaderElement header(String ns, String text, int number, float single, boolean must,
                                  String actor) throws Exception {
    SOAPHeaderElement element = new SOAPHeaderElement(ns, "echoMeStructRequest");
    element.addChildElement("varString", "").addTextNode(text);
    element.addChildElement("varInt", "").addTextNode(Integer.toString(number));
    element.addChildElement("varFloat", "").addTextNode(Float.toString(single));
    element.setMustUnderstand(must);
    if (actor != null)
      element.setActor(actor);
    return element;
  }

  // Each struct header of the last answer as "name=varString|varInt|varFloat".
  static List<String> answered(Stub stub) {
    List<String> found = new ArrayList<>();
    for (SOAPHeaderElement element : stub.getResponseHeaders()) {
      StringBuilder text = new StringBuilder(element.getName() + "=");
      for (Iterator<?> it = element.getChildElements(); it.hasNext();) {
        Object child = it.next();
        if (child instanceof SOAPElement) {
          SOAPElement field = (SOAPElement) child;
          String value = field.getValue();
          if (field.getElementName().getLocalName().equals("varFloat"))
            value = Float.toString(Float.parseFloat(value));
          text.append(text.charAt(text.length() - 1) == '=' ? "" : "|").append(value);
        }
      }
      found.add(text.toString());
    }
    return found;
  }

  static void expect(String what, Object want, Object got) {
    if (!Objects.equals(want, got)) {
      failures++;
      System.out.println(what + ": want " + want + ", got " + got);
    }
  }

  public static void main(String[] args) throws Exception {
    InteropTestPortType port = new InteropTestPortTypeserviceLocator()
        .getInteropTestPortTypePort(new URL(args[0]));
    Stub stub = (Stub) port;
    // Axis drops a response header that holds a character beyond U+FFFF: the first plane only.
    String text = "Zo\u00eb \u03a9 \u65e5\u672c <&> \"' ]]>";

    stub.setHeader(header(ECHO, text, Integer.MIN_VALUE, 3.4028235E38f, false, null));
    expect("echoString", "x", port.echoString("x"));
    expect("struct",
           List.of("echoMeStructResponse=" + text + "|-2147483648|" + Float.toString(3.4028235E38f)),
           answered(stub));

    stub.clearHeaders();
    stub.setHeader(header(ECHO, "b", Integer.MAX_VALUE, 1.1754944E-38f, true,
                          "http://schemas.xmlsoap.org/soap/actor/next"));
    expect("echoString", "y", port.echoString("y"));
    expect("must be understood, for next",
           List.of("echoMeStructResponse=b|2147483647|" + Float.toString(1.1754944E-38f)),
           answered(stub));

    stub.clearHeaders();
    stub.setHeader(header(ECHO, "c", 1, 0.5f, true, "http://example.org/another-node"));
    stub.setHeader(header(OTHER, "d", 2, 0.5f, false, null));
    expect("echoString", "z", port.echoString("z"));
    expect("not for us", List.of(), answered(stub));
    System.exit(failures == 0 ? 0 : 1);
  }
}
