// The people checks through stubs that JAX-WS's wsimport generated from the literal WSDL.
// Usage: java PeopleClient WSDL_URL; exits 1 with the failed checks listed.
import java.math.BigDecimal;
import java.net.URL;
import java.util.ArrayList;
import java.util.List;
import javax.xml.datatype.DatatypeFactory;
import javax.xml.datatype.XMLGregorianCalendar;
import javax.xml.namespace.QName;
import org.example.skiff.EPeopleFault;
import org.example.skiff.IPeople;
import org.example.skiff.IPeopleservice;
import upeople.TPerson;

public class PeopleClient {
  static final List<String> failures = new ArrayList<>();

  static void check(boolean ok, String what) {
    if (!ok)
      failures.add(what);
  }

  static TPerson person(String name, int age, double height, XMLGregorianCalendar born) {
    TPerson p = new TPerson();
    p.setName(name);
    p.setAge(age);
    p.setHeight(height);
    p.setBorn(born);
    return p;
  }

  public static void main(String[] args) throws Exception {
    IPeopleservice service = new IPeopleservice(new URL(args[0]),
        new QName("http://skiff.example.org/", "IPeopleservice"));
    IPeople people = service.getIPeoplePort();
    DatatypeFactory dates = DatatypeFactory.newInstance();

    String name = "Zo\u00eb \u03a9\u03bc\u03ad\u03b3\u03b1 \u65e5\u672c \ud83d\ude80 <&> \"'";
    XMLGregorianCalendar born = dates.newXMLGregorianCalendar("1990-05-17T08:30:15.123+05:30");
    TPerson back = people.echo(person(name, -2147483648, 1.0000000000000002, born));
    check(name.equals(back.getName()), "Unicode name: " + back.getName());
    check(back.getAge() == -2147483648, "age: " + back.getAge());
    check(back.getHeight() == 1.0000000000000002, "height: " + back.getHeight());
    check(back.getBorn() != null
            && back.getBorn().toGregorianCalendar().getTimeInMillis()
                == born.toGregorianCalendar().getTimeInMillis()
            && back.getBorn().getFractionalSecond() != null
            && back.getBorn().getFractionalSecond().compareTo(new BigDecimal("0.123")) == 0,
        "born: " + back.getBorn());

    TPerson noBirth = people.echo(person("", 0, 0, null));
    check(noBirth.getBorn() == null, "nil Born: " + noBirth.getBorn());
    check(people.echo(null) == null, "nil person");

    check(people.list(0).isEmpty(), "empty list");
    List<TPerson> many = people.list(1000);
    check(many.size() == 1000, "List(1000) size: " + many.size());
    check("P1000".equals(many.get(999).getName()) && many.get(999).getAge() == 1000,
        "List(1000) last: " + many.get(999).getName());

    try {
      people.fail("no such person");
      check(false, "Fail raised nothing");
    } catch (EPeopleFault e) {
      check("no such person".equals(e.getMessage()), "fault message: " + e.getMessage());
      check(e.getFaultInfo().getCode() == 42, "fault Code: " + e.getFaultInfo().getCode());
    }
    try {
      people.list(1001);
      check(false, "List(1001) raised nothing");
    } catch (EPeopleFault e) {
      check(e.getFaultInfo().getCode() == 400, "List fault Code: " + e.getFaultInfo().getCode());
    }

    for (String failure : failures)
      System.err.println("FAILED: " + failure);
    System.out.println(failures.isEmpty() ? "JAX-WS people checks passed" : "JAX-WS checks failed");
    System.exit(failures.isEmpty() ? 0 : 1);
  }
}
