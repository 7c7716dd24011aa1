// Calls ISecure.WhoAmI through node-soap's WSSecurity.
// Usage: node wsse_client.js WSDL_URL USER PASSWORD PasswordText|PasswordDigest|none [SHIFT_S]
// SHIFT_S moves the token's clock (negative: a token made that long ago). Prints the answer, or
// "FAULT <faultcode> <faultstring>"; then the request sent, base64, on a second line.
'use strict';
const soap = require('soap');

const [wsdl, user, password, type, shift] = process.argv.slice(2);

async function main() {
  const client = await soap.createClientAsync(wsdl);
  if (type !== 'none') {
    const security = new soap.WSSecurity(user, password, { passwordType: type, hasNonce: true });
    if (shift) {
      // The token reads the time through new Date(); a clock set back makes an old token.
      const RealDate = Date;
      const offset = Number(shift) * 1000;
      global.Date = class extends RealDate {
        constructor(...args) {
          super(...(args.length ? args : [RealDate.now() + offset]));
        }
      };
    }
    client.setSecurity(security);
  }
  try {
    // A message without parts: null makes node-soap write the rpc element without arguments.
    const [result] = await client.WhoAmIAsync(null);
    // An encoded answer comes with its xsi:type beside the value.
    const answer = result.return;
    console.log(answer && typeof answer === 'object' ? answer.$value : answer);
  } catch (e) {
    const fault = e.root && e.root.Envelope && e.root.Envelope.Body.Fault;
    if (!fault) throw e;
    console.log(`FAULT ${fault.faultcode} ${fault.faultstring}`);
  }
  console.log(Buffer.from(client.lastRequest || '').toString('base64'));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
