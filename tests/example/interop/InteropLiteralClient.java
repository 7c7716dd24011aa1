// Calls every base and group B operation of the document/literal binding through JAX-WS stubs
// that wsimport generated from our literal WSDLs, and compares each answer with what was sent.
// Prints one line per mismatch; exits 1 when there was one. Usage: java InteropLiteralClient
import java.math.BigDecimal;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import javax.xml.datatype.DatatypeFactory;
import javax.xml.datatype.XMLGregorianCalendar;
import javax.xml.ws.Holder;
import org.example.skiff.InteropTestPortType;
import org.example.skiff.InteropTestPortTypeB;
import org.example.skiff.InteropTestPortTypeBservice;
import org.example.skiff.InteropTestPortTypeservice;
import org.soapinterop.xsd.ArrayOfString2DItem;
import org.soapinterop.xsd.ArrayOfstring;
import org.soapinterop.xsd.SOAPArrayStruct;
import org.soapinterop.xsd.SOAPStruct;
import org.soapinterop.xsd.SOAPStructStruct;

public class InteropLiteralClient {
  static int failures = 0;

  static void expect(String what, Object want, Object got) {
    if (!Objects.deepEquals(want, got)) {
      failures++;
      System.out.println(what + ": want " + want + ", got " + got);
    }
  }

  static SOAPStruct struct(String text, int number, float single) {
    SOAPStruct s = new SOAPStruct();
    s.setVarString(text);
    s.setVarInt(number);
    s.setVarFloat(single);
    return s;
  }

  // JAXB classes have no equals: a struct as the list of its values.
  static List<Object> values(SOAPStruct s) {
    return s == null ? null : Arrays.asList(s.getVarString(), s.getVarInt(), s.getVarFloat());
  }

  static List<List<Object>> values(List<SOAPStruct> list) {
    List<List<Object>> out = new ArrayList<>();
    for (SOAPStruct s : list)
      out.add(values(s));
    return out;
  }

  public static void main(String[] args) throws Exception {
    InteropTestPortType base = new InteropTestPortTypeservice().getInteropTestPortTypePort();
    InteropTestPortTypeB groupB = new InteropTestPortTypeBservice().getInteropTestPortTypeBPort();
    String unicode = "Zo\u00eb \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c \uD83D\uDE80 <&> \"' ]]>";

    for (String s : new String[] {unicode, "x", "  lead\ttab\nline  "})
      expect("echoString", s, base.echoString(s));
    for (List<String> a : List.of(List.<String>of(), List.of("one"), List.of(unicode, "b")))
      expect("echoStringArray", a, base.echoStringArray(a));
    for (int i : new int[] {Integer.MIN_VALUE, Integer.MAX_VALUE, 0})
      expect("echoInteger", i, base.echoInteger(i));
    for (List<Integer> a : List.of(List.<Integer>of(), List.of(1), List.of(Integer.MIN_VALUE, Integer.MAX_VALUE)))
      expect("echoIntegerArray", a, base.echoIntegerArray(a));
    List<Float> floats = List.of(0.1f, Float.MIN_NORMAL, Float.MAX_VALUE, -Float.MAX_VALUE, 1.0000001f, 0f);
    for (float f : floats)
      expect("echoFloat", f, base.echoFloat(f));
    for (List<Float> a : List.of(List.<Float>of(), List.of(0.5f), floats))
      expect("echoFloatArray", a, base.echoFloatArray(a));
    SOAPStruct s1 = struct(unicode, Integer.MIN_VALUE, Float.MAX_VALUE);
    SOAPStruct s2 = struct("b", Integer.MAX_VALUE, Float.MIN_NORMAL);
    expect("echoStruct", values(s1), values(base.echoStruct(s1)));
    for (List<SOAPStruct> a : List.of(List.<SOAPStruct>of(), List.of(s1), List.of(s1, s2)))
      expect("echoStructArray", values(a), values(base.echoStructArray(a)));
    base.echoVoid();
    byte[] all = new byte[256];
    for (int i = 0; i < 256; i++)
      all[i] = (byte) i;
    expect("echoBase64", all, base.echoBase64(all));
    expect("echoHexBinary", all, base.echoHexBinary(all));
    XMLGregorianCalendar date =
        DatatypeFactory.newInstance().newXMLGregorianCalendar("2001-02-03T04:05:06.789-05:30");
    expect("echoDate", date, base.echoDate(date));
    for (String d : new String[] {"123456789012345678901234567890.123456789", "-0.000000001"})
      expect("echoDecimal", new BigDecimal(d), base.echoDecimal(new BigDecimal(d)));
    expect("echoBoolean", true, base.echoBoolean(true));
    expect("echoBoolean", false, base.echoBoolean(false));

    Holder<String> text = new Holder<>();
    Holder<Integer> number = new Holder<>();
    Holder<Float> single = new Holder<>();
    groupB.echoStructAsSimpleTypes(s1, text, number, single);
    expect("echoStructAsSimpleTypes", values(s1), Arrays.asList(text.value, number.value, single.value));
    expect("echoSimpleTypesAsStruct", values(s2),
           values(groupB.echoSimpleTypesAsStruct("b", Integer.MAX_VALUE, Float.MIN_NORMAL)));
    List<ArrayOfString2DItem> grid = new ArrayList<>();
    for (List<String> row : List.of(List.of("a", "<&>", unicode), List.of("d", "e", "f"))) {
      ArrayOfString2DItem item = new ArrayOfString2DItem();
      item.getItem().addAll(row);
      grid.add(item);
    }
    List<List<String>> rows = new ArrayList<>();
    for (ArrayOfString2DItem item : groupB.echo2DStringArray(grid))
      rows.add(item.getItem());
    expect("echo2DStringArray", List.of(List.of("a", "<&>", unicode), List.of("d", "e", "f")), rows);
    SOAPStructStruct nested = new SOAPStructStruct();
    nested.setVarString(unicode);
    nested.setVarInt(7);
    nested.setVarFloat(0.1f);
    nested.setVarStruct(s2);
    SOAPStructStruct nestedBack = groupB.echoNestedStruct(nested);
    expect("echoNestedStruct", Arrays.asList(unicode, 7, 0.1f, values(s2)),
           Arrays.asList(nestedBack.getVarString(), nestedBack.getVarInt(),
                         nestedBack.getVarFloat(), values(nestedBack.getVarStruct())));
    for (List<String> items : List.of(List.of(unicode, "x"), List.of("one"))) {
      SOAPArrayStruct withArray = new SOAPArrayStruct();
      withArray.setVarString("a");
      withArray.setVarInt(1);
      withArray.setVarFloat(1.0000001f);
      ArrayOfstring array = new ArrayOfstring();
      array.getItem().addAll(items);
      withArray.setVarArray(array);
      SOAPArrayStruct back = groupB.echoNestedArray(withArray);
      expect("echoNestedArray", Arrays.asList("a", 1, 1.0000001f, items),
             Arrays.asList(back.getVarString(), back.getVarInt(), back.getVarFloat(),
                           back.getVarArray() == null ? Collections.emptyList()
                                                      : back.getVarArray().getItem()));
    }
    System.exit(failures == 0 ? 0 : 1);
  }
}
