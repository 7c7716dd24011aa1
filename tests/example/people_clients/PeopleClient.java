// Echo of one person and List(3) of the people example through Axis 1.4 stubs generated from
// its WSDL; prints "NAME AGE" of the echo, then the listed names.
import org.example.skiff.IPeople;
import org.example.skiff.IPeopleserviceLocator;
import uPeople.TPerson;

public class PeopleClient {
  public static void main(String[] args) throws Exception {
    IPeople service = new IPeopleserviceLocator().getIPeoplePort();
    TPerson sent = new TPerson();
    sent.setName("Zoë 日本 😀 <&>");
    sent.setAge(7);
    sent.setHeight(1.5);
    sent.setBorn(java.util.Calendar.getInstance());
    TPerson back = service.echo(sent);
    StringBuilder out = new StringBuilder(back.getName() + " " + back.getAge());
    for (TPerson p : service.list(3))
      out.append(" ").append(p.getName());
    System.out.println(out);
  }
}
