#!/usr/bin/env bash
# Axis 1.4 as a user runs it: WSDL2Java generates the stubs from a served WSDL document, javac
# compiles them with a client of the caller's, java runs that client.
#   axis_client.sh WORKDIR WSDL_URL [CLIENT.java [ARGS...]]
# Without CLIENT only generates and compiles the stubs. WSDL2Java says nothing when it reads a
# document cleanly, so any output of it (a warning too) fails the run. The client's class is
# named as its file, in the default package; it imports the generated packages (named from the
# namespaces, http://skiff.example.org/ as org.example.skiff). Exit status: the first failing
# step's; the client's output goes to stdout.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 WORKDIR WSDL_URL [CLIENT.java [ARGS...]]" >&2
  exit 2
fi
work="$1"
url="$2"
shift 2
jars=(axis axis-jaxrpc axis-saaj wsdl4j commons-discovery commons-logging javax.activation
      javax.mail)
classpath=""
for jar in "${jars[@]}"; do
  [ -f "/usr/share/java/$jar.jar" ] || { echo "missing /usr/share/java/$jar.jar" >&2; exit 3; }
  classpath+="/usr/share/java/$jar.jar:"
done
mkdir -p "$work/src" "$work/classes"
if ! java -cp "$classpath" org.apache.axis.wsdl.WSDL2Java -o "$work/src" "$url" \
  >"$work/wsdl2java.txt" 2>&1 || [ -s "$work/wsdl2java.txt" ]; then
  echo "WSDL2Java $url:" >&2
  cat "$work/wsdl2java.txt" >&2
  exit 1
fi
sources=()
while IFS= read -r -d '' f; do sources+=("$f"); done < <(find "$work/src" -name '*.java' -print0)
client=""
if [ $# -gt 0 ]; then
  client="$1"
  shift
  sources+=("$client")
fi
if ! javac -nowarn -encoding UTF-8 -cp "$classpath" -d "$work/classes" "${sources[@]}" \
  >"$work/javac.txt" 2>&1; then
  cat "$work/javac.txt" >&2
  exit 1
fi
[ -n "$client" ] || exit 0
exec java -cp "$work/classes:$classpath" "$(basename "$client" .java)" "$@"
