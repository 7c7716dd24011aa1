// Echo of one person and List(3) of the people example through node-soap from the WSDL; prints
// "NAME AGE" of the echo, then the listed names. Usage: node people_client.js WSDL_URL
// node-soap comes from ../node_wsse (its package.json and lockfile).
const soap = require('../node_wsse/node_modules/soap');

// node-soap keeps the xsi:type of every encoded value: the text is in $value.
const text = (v) => (v !== null && typeof v === 'object' && '$value' in v ? v.$value : v);

(async () => {
  const client = await soap.createClientAsync(process.argv[2]);
  const [echo] = await client.EchoAsync({ Person: { Name: 'Zoë 日本 😀 <&>', Age: 7, Height: 1.5 } });
  const [list] = await client.ListAsync({ Count: 3 });
  const names = [].concat(list.return.item).map((p) => text(p.Name));
  console.log([text(echo.return.Name), text(echo.return.Age), ...names].join(' '));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
