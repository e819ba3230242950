// A point-of-sale host on Padrix.Net: one sale. Open, identification, a
// card of any kind, the PIN for a chip card that wants it online, the chip
// payment (amount in, authorisation data out, the issuer's answer back),
// balance and debit of a purse, removal, close.
//
//   mono padrix-sale.exe [AMOUNT-IN-CENTS]
//
// PADRIX.INI (the current directory first) names the PIN-pad. Exit status 0
// when the sale went through.

using System;
using Padrix;

static class Sale
{
    static int Main(string[] args)
    {
        uint amount = args.Length > 0 ? uint.Parse(args[0]) : 1000;
        bool stop = false;
        Console.CancelKeyPress += (s, e) => { e.Cancel = true; stop = true; };
        Func<bool> cancel = () => stop;
        try
        {
            using (var pad = new Pinpad())
            {
                Console.WriteLine("identification      " + pad.Identification());
                // Goods and services in reais (986, two decimals), the clock's time.
                pad.EmvSetTransaction(amount, 0x00, 0, 986, 2, null);
                CardRecord card = pad.GetCard(60, 0, null, cancel);
                Console.WriteLine("card type           " + card.CardType);
                Console.WriteLine("PAN                 " + Masked(card.Pan));
                if (card.CardType == 4)
                {
                    Console.WriteLine("balance             " + Money(pad.VcGetBalance()));
                    DebitResult d = pad.VcDebit(amount, 1, null, 60, cancel);
                    Console.WriteLine(d.Done ? "debit               done, completion " + d.Completion
                                             : "debit               key " + d.Key + " instead of ENTER");
                    if (!d.Done) return 1;
                }
                else if (card.OnlinePin)
                {
                    byte[] key = { 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                   0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF };
                    pad.GetPin(card.Pan, key, 1, "SENHA:", 60, cancel);
                    Console.WriteLine("PIN block           16 enciphered bytes for the acquirer");
                }
                if (card.CardType == 3)
                {
                    // A real host sends these to its acquirer and passes the answer on.
                    Console.WriteLine("authorisation data  " + pad.EmvGetData().Count + " data objects");
                    pad.EmvComplete(1, "00");
                    Console.WriteLine("card's answer       approved (TC)");
                }
                if (card.CardType != 1) pad.RemoveCard("\r\r   OBRIGADO", 2);
            }
            Console.WriteLine("sale                done");
            return 0;
        }
        catch (PadrixException e)
        {
            Console.WriteLine("sale                not done: " + e.Message);
            return 1;
        }
    }

    static string Masked(string pan)
    {
        return pan.Length <= 10 ? pan : pan.Substring(0, 6) + new string('*', pan.Length - 10) + pan.Substring(pan.Length - 4);
    }

    static string Money(uint cents) { return (cents / 100) + "." + (cents % 100).ToString("00"); }
}
