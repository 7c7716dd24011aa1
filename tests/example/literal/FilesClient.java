// IFiles through stubs that JAX-WS's wsimport generated from the literal WSDL, with MTOMFeature:
// requests go as XOP packages, so the answers come back as XOP packages too.
// Usage: java FilesClient WSDL_URL; exits 1 with the failed checks listed.
import java.net.URL;
import java.security.MessageDigest;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import javax.xml.namespace.QName;
import javax.xml.ws.BindingProvider;
import javax.xml.ws.handler.MessageContext;
import javax.xml.ws.soap.MTOMFeature;
import javax.xml.ws.soap.SOAPFaultException;
import org.example.skiff.IFiles;
import org.example.skiff.IFilesservice;

public class FilesClient {
  static final List<String> failures = new ArrayList<>();

  static void check(boolean ok, String what) {
    if (!ok)
      failures.add(what);
  }

  static byte[] pattern(int size) {
    byte[] bytes = new byte[size];
    for (int i = 0; i < size; ++i)
      bytes[i] = (byte) (i % 256);
    return bytes;
  }

  static String hex(byte[] digest) {
    StringBuilder text = new StringBuilder();
    for (byte b : digest)
      text.append(String.format("%02x", b & 0xff));
    return text.toString();
  }

  // The answer's content type: an XOP package only when the request was one.
  @SuppressWarnings("unchecked")
  static String answerType(IFiles port) {
    Map<String, List<String>> headers = (Map<String, List<String>>) ((BindingProvider) port)
        .getResponseContext().get(MessageContext.HTTP_RESPONSE_HEADERS);
    for (Map.Entry<String, List<String>> e : headers.entrySet())
      if (e.getKey() != null && e.getKey().equalsIgnoreCase("Content-Type"))
        return e.getValue().get(0);
    return "";
  }

  public static void main(String[] args) throws Exception {
    IFilesservice service = new IFilesservice(new URL(args[0]),
        new QName("http://skiff.example.org/", "IFilesservice"));
    IFiles files = service.getIFilesPort(new MTOMFeature(true, 0));
    for (int size : new int[] {0, 1, 256, 10 * 1024 * 1024}) {
      byte[] data = pattern(size);
      if (size == 1)
        data[0] = (byte) 0xff;
      String digest = hex(MessageDigest.getInstance("SHA-256").digest(data));
      String stored = files.store(data);
      check(digest.equals(stored), "Store(" + size + "): " + stored + " instead of " + digest);
      check(answerType(files).contains("application/xop+xml"),
          "Store(" + size + ") answered as " + answerType(files));
      byte[] back = files.fetch(size);
      check(Arrays.equals(back == null ? new byte[0] : back, pattern(size)),
          "Fetch(" + size + "): " + (back == null ? "null" : back.length + " bytes"));
      check(answerType(files).contains("application/xop+xml"),
          "Fetch(" + size + ") answered as " + answerType(files));
    }
    try {
      files.fetch(-1);
      check(false, "Fetch(-1) raised nothing");
    } catch (SOAPFaultException e) {
      check(e.getMessage().contains("between 0 and 100000000"), "Fetch(-1) fault: " + e.getMessage());
    }

    for (String failure : failures)
      System.err.println("FAILED: " + failure);
    System.out.println(failures.isEmpty() ? "JAX-WS MTOM checks passed" : "JAX-WS checks failed");
    System.exit(failures.isEmpty() ? 0 : 1);
  }
}
