// Axis 1.4's WSDL2Java and javac over many WSDL documents in one JVM (one start instead of one
// per document):
//   java -cp AXIS_JARS AxisLoadAll.java WORKDIR URL...
// For each URL, in order, the stubs go to WORKDIR/N/src and compile to WORKDIR/N/classes. Prints
// one line "== URL" per document, followed by whatever the generator or the compiler said about
// it (nothing when it loads and compiles cleanly; javac's notes only when it fails).
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.logging.Handler;
import java.util.logging.LogManager;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import javax.tools.ToolProvider;
import org.apache.axis.wsdl.toJava.Emitter;

public class AxisLoadAll {
  public static void main(String[] args) throws Exception {
    PrintStream report = System.out;
    ByteArrayOutputStream said = new ByteArrayOutputStream();
    PrintStream capture = new PrintStream(said, true, StandardCharsets.UTF_8);
    // Axis logs through java.util.logging here: its warnings go to the document's messages.
    LogManager.getLogManager().reset();
    Logger.getLogger("").addHandler(new Handler() {
      @Override
      public void publish(LogRecord r) {
        capture.println(r.getLevel() + ": " + r.getMessage());
      }

      @Override
      public void flush() {}

      @Override
      public void close() {}
    });
    System.setOut(capture);
    System.setErr(capture);
    String classpath = System.getProperty("java.class.path");
    for (int i = 1; i < args.length; i++) {
      said.reset();
      File dir = new File(args[0], Integer.toString(i));
      File src = new File(dir, "src");
      File classes = new File(dir, "classes");
      classes.mkdirs();
      try {
        Emitter emitter = new Emitter();
        emitter.setOutputDir(src.getPath());
        emitter.run(args[i]);
        List<String> javac = new ArrayList<>(List.of("-nowarn", "-encoding", "UTF-8", "-cp",
                                                     classpath, "-d", classes.getPath()));
        try (Stream<Path> files = Files.walk(src.toPath())) {
          javac.addAll(files.map(Path::toString).filter(f -> f.endsWith(".java"))
                           .collect(Collectors.toList()));
        }
        // javac's notes (deprecated API in the generated code) matter only when it fails.
        ByteArrayOutputStream compiler = new ByteArrayOutputStream();
        if (ToolProvider.getSystemJavaCompiler().run(null, compiler, compiler,
                                                    javac.toArray(new String[0])) != 0)
          capture.print(compiler.toString(StandardCharsets.UTF_8));
      } catch (Throwable e) {
        e.printStackTrace(capture);
      }
      report.println("== " + args[i]);
      report.print(said.toString(StandardCharsets.UTF_8));
    }
  }
}
