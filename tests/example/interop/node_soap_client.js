// Loads the interop WSDLs the server publishes into node-soap and calls through them: the string
// and struct echoes of the base and group B's echoSimpleTypesAsStruct. Prints each answer as a
// JSON line, typed values by their value. node-soap comes from tests/example/node_mtom (NODE_PATH).
// Usage: node node_soap_client.js BASE_WSDL GROUP_B_WSDL
const soap = require("soap");

// node-soap keeps xsi:type beside each value of an encoded answer: {attributes, $value}.
function plain(value) {
  if (value === null || typeof value !== "object")
    return value;
  if ("$value" in value)
    return value.$value;
  const out = {};
  for (const [key, item] of Object.entries(value))
    if (key !== "attributes")
      out[key] = plain(item);
  return out;
}

(async () => {
  const base = await soap.createClientAsync(process.argv[2]);
  const b = await soap.createClientAsync(process.argv[3]);
  const [text] = await base.echoStringAsync({inputString: "Zoë Ωμέγα 日本 \u{1F680} <&> \"' ]]>"});
  const [struct] = await base.echoStructAsync(
      {inputStruct: {varString: "a", varInt: -2147483648, varFloat: 0.5}});
  const [made] = await b.echoSimpleTypesAsStructAsync(
      {inputString: "b", inputInteger: 2147483647, inputFloat: 0.1});
  for (const answer of [text, struct, made])
    console.log(JSON.stringify(plain(answer.return)));
})().catch(error => {
  console.error(error);
  process.exit(1);
});
