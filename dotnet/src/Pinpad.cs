// Padrix.Net: the PIN-pad library for .NET hosts. Pinpad opens the library
// (PP_iOpen) when made and closes it (PP_iClose) when disposed; its methods
// take and give .NET values, throw PadrixException for every negative result
// and PadrixArgumentException for an argument refused before the library is
// called.

using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Padrix
{
    /// <summary>A negative result of the library: its number, name and meaning (padrix.h).</summary>
    public class PadrixException : Exception
    {
        public short Number { get; private set; }
        public string Name { get; private set; }
        public string Meaning { get; private set; }
        public string Function { get; private set; }

        /// <summary>The library's own line on the failure (PP_pszLastError), "" without it.</summary>
        public string Detail { get; private set; }

        public PadrixException(short number, string function)
            : base(Describe(number, function))
        {
            Number = number;
            Name = Results.NameOf(number);
            Meaning = Results.MeaningOf(number);
            Function = function;
            Detail = Pinpad.LastError();
        }

        static string Describe(short number, string function)
        {
            return function + ": " + Results.NameOf(number) + " (" + number + "): " + Results.MeaningOf(number);
        }
    }

    /// <summary>BER-TLV data as a dictionary by tag; constructed objects kept whole and their contents added.</summary>
    public static class Tlv
    {
        public static Dictionary<int, byte[]> Parse(byte[] data)
        {
            var found = new Dictionary<int, byte[]>();
            Add(data, found);
            return found;
        }

        static void Add(byte[] data, Dictionary<int, byte[]> found)
        {
            int i = 0;
            while (i < data.Length)
            {
                if (data[i] == 0x00 || data[i] == 0xFF) { ++i; continue; }
                int first = data[i++], tag = first;
                if ((first & 0x1F) == 0x1F)
                    do
                    {
                        if (i >= data.Length) throw new FormatException("TLV: tag cut short");
                        tag = (tag << 8) | data[i++];
                    } while ((data[i - 1] & 0x80) != 0);
                if (i >= data.Length) throw new FormatException("TLV: length missing");
                int n = data[i++];
                if ((n & 0x80) != 0)
                {
                    int count = n & 0x7F;
                    if (count == 0 || count > 3 || i + count > data.Length) throw new FormatException("TLV: bad length");
                    n = 0;
                    for (int k = 0; k < count; ++k) n = (n << 8) | data[i++];
                }
                if (n > data.Length - i) throw new FormatException("TLV: value cut short");
                byte[] value = new byte[n];
                Array.Copy(data, i, value, 0, n);
                i += n;
                if (!found.ContainsKey(tag)) found[tag] = value;
                if ((first & 0x20) != 0) Add(value, found);
            }
        }
    }

    /// <summary>An argument the binding refuses before calling the library.</summary>
    public class PadrixArgumentException : ArgumentException
    {
        public PadrixArgumentException(string message, string param) : base(message, param) { }
    }

    /// <summary>The card record of PP_iGetCard.</summary>
    public class CardRecord
    {
        public int CardType, VerifyFlags, AppCode, AppType, PurseByte;
        public string Track1, Track2, Pan, Name, Track1Disc;
        public bool OnlinePin { get { return (VerifyFlags & 0x0004) != 0; } }
    }

    /// <summary>The outcome of PP_iVCDebit; Key is set (and Record empty) when the
    /// cardholder answered the confirmation with another key.</summary>
    public class DebitResult
    {
        public byte[] Record;
        public bool Signature;
        public int Completion;
        public int? Key;
        public bool Done { get { return Key == null; } }
    }

    public sealed class Pinpad : IDisposable
    {
        public const int DisplayMax = 150, PinPromptMax = 32, PanMax = 19, KeySize = 16;
        public const int ApduMin = 4, ApduMax = 259, ResponseMax = 258, CapabilityMax = 32;
        const int TrackBuffer = 128, LogBuffer = 58, DebitRecordSize = 100, SamInfoSize = 16;
        static readonly Encoding Latin1 = Encoding.GetEncoding(28591);

        bool _open;

        /// <summary>Opens the library (PP_iOpen reads PADRIX.INI and greets the PIN-pad).</summary>
        public Pinpad()
        {
            Native.Load();
            OpenLibrary();
            _open = true;
        }

        // A method of its own: the runtime binds a method's exports when it
        // compiles it, which must come after Native.Load.
        [System.Runtime.CompilerServices.MethodImpl(System.Runtime.CompilerServices.MethodImplOptions.NoInlining)]
        static void OpenLibrary() { Check(Native.PP_iOpen(), "PP_iOpen"); }

        public void Dispose()
        {
            if (_open) Native.PP_iClose();
            _open = false;
        }

        /// <summary>The result as it is when 0 or more; PadrixException otherwise.</summary>
        public static short Check(short result, string function)
        {
            if (result < 0) throw new PadrixException(result, function);
            return result;
        }

        // -------------------------------------------------------- arguments
        static byte[] Text(string value, string what, int limit, bool nullOk = false)
        {
            if (value == null)
            {
                if (nullOk) return null;
                throw new PadrixArgumentException(what + ": a text is needed, not null", what);
            }
            if (value.Length > limit)
                throw new PadrixArgumentException(what + ": at most " + limit + " characters, not " + value.Length, what);
            foreach (char c in value)
            {
                if (c == '\0') throw new PadrixArgumentException(what + ": a text cannot hold a NUL character", what);
                if (c > 0xFF) throw new PadrixArgumentException(what + ": only 8-bit (Latin-1) characters", what);
            }
            byte[] bytes = new byte[value.Length + 1];
            Latin1.GetBytes(value, 0, value.Length, bytes, 0);
            return bytes;
        }

        static short Short(int value, string what, int lo = short.MinValue, int hi = short.MaxValue)
        {
            if (value < lo || value > hi)
                throw new PadrixArgumentException(what + ": " + value + " is outside " + lo + ".." + hi, what);
            return (short)value;
        }

        static byte[] Bytes(byte[] value, string what, int lo, int hi)
        {
            if (value == null) throw new PadrixArgumentException(what + ": bytes are needed, not null", what);
            if (value.Length < lo || value.Length > hi)
                throw new PadrixArgumentException(what + ": " + (lo == hi ? lo.ToString() : lo + " to " + hi) +
                                                  " bytes, not " + value.Length, what);
            return value;
        }

        static byte[] Date(string value, string what, string format)
        {
            if (value == null) value = DateTime.Now.ToString(format);
            byte[] b = Text(value, what, format.Length);
            if (value.Length != format.Length)
                throw new PadrixArgumentException(what + ": " + format.Length + " digits expected", what);
            foreach (char c in value)
                if (c < '0' || c > '9') throw new PadrixArgumentException(what + ": digits expected", what);
            return b;
        }

        static string Decode(byte[] raw)
        {
            int n = Array.IndexOf(raw, (byte)0);
            return Latin1.GetString(raw, 0, n < 0 ? raw.Length : n);
        }

        static string Decode(IntPtr text, int size)
        {
            byte[] raw = new byte[size];
            Marshal.Copy(text, raw, 0, size);
            return Decode(raw);
        }

        /// <summary>The cancel function as the library's callback: kept alive for
        /// the call; an exception it throws ends the wait and is thrown again.</summary>
        sealed class Callback
        {
            readonly Func<bool> _cancel;
            Exception _error;
            public readonly AbortCallback Pointer;

            public Callback(Func<bool> cancel)
            {
                _cancel = cancel;
                Pointer = cancel == null ? null : new AbortCallback(Call);
            }

            short Call()
            {
                if (_error != null) return 1;
                try { return (short)(_cancel() ? 1 : 0); }
                catch (Exception e) { _error = e; return 1; }
            }

            public short Done(short result, string function)
            {
                GC.KeepAlive(Pointer);
                if (_error != null) System.Runtime.ExceptionServices.ExceptionDispatchInfo.Capture(_error).Throw();
                return Check(result, function);
            }
        }

        // ------------------------------------------------------ connection
        public void Close() { _open = false; Check(Native.PP_iClose(), "PP_iClose"); }
        public static void OpenAgain() { Check(Native.PP_iOpen(), "PP_iOpen"); }

        public string Identification()
        {
            IntPtr p = Native.PP_pszIdentification();
            return p == IntPtr.Zero ? "" : Marshal.PtrToStringAnsi(p);
        }

        // ---------------------------------------------- display and keypad
        public void Display(string text) { Check(Native.PP_iDisplay(Text(text, "text", DisplayMax)), "PP_iDisplay"); }

        public int WaitKey(int timeout = 0, Func<bool> cancel = null)
        {
            short t = Short(timeout, "timeout");
            var cb = new Callback(cancel);
            return cb.Done(Native.PP_iWaitKey(t, cb.Pointer), "PP_iWaitKey");
        }

        public string GetString(string prompt, int maxLen = 32, int timeout = 0, bool masked = false,
                                Func<bool> cancel = null)
        {
            byte[] p = Text(prompt, "prompt", DisplayMax, true);
            short n = Short(maxLen, "maxLen", 1, 32766), t = Short(timeout, "timeout");
            byte[] output = new byte[n + 1];
            var cb = new Callback(cancel);
            cb.Done(Native.PP_iGetString(p, n, t, masked ? 1 : 0, cb.Pointer, output), "PP_iGetString");
            return Decode(output);
        }

        public byte[] GetPin(string pan, byte[] keyData, int keyIndex = 1, string prompt = "SENHA:",
                             int timeout = 60, Func<bool> cancel = null, bool packed = false)
        {
            byte[] pr = Text(prompt, "prompt", PinPromptMax), pn = Text(pan, "pan", PanMax);
            short t = Short(timeout, "timeout"), k = Short(keyIndex, "keyIndex");
            byte[] key = Bytes(keyData, "keyData", KeySize, KeySize);
            byte[] block = new byte[16];
            var cb = new Callback(cancel);
            var pins = new Pins(pr, pn, key, block);
            try
            {
                short r;
                if (packed)
                {
                    var req = new PPPinRequestPacked { wVersion = Native.PinRequestPackedVersion, iTimeout = t,
                        pszPrompt = pins[0], pfnAbort = cb.Pointer, pszPan = pins[1], wKeyIndex = k,
                        pbKeyData = pins[2], pbPinBlock = pins[3] };
                    r = Native.PP_iGetPINPacked(ref req);
                }
                else
                {
                    var req = new PPPinRequest { wVersion = Native.PinRequestVersion, iTimeout = t,
                        pszPrompt = pins[0], pfnAbort = cb.Pointer, pszPan = pins[1], wKeyIndex = k,
                        pbKeyData = pins[2], pbPinBlock = pins[3] };
                    r = Native.PP_iGetPIN(ref req);
                }
                cb.Done(r, "PP_iGetPIN");
            }
            finally { pins.Dispose(); }
            return block;
        }

        /// <summary>Arrays pinned for the length of a call, their addresses for a record.</summary>
        sealed class Pins : IDisposable
        {
            readonly GCHandle[] _h;
            public Pins(params byte[][] arrays)
            {
                _h = new GCHandle[arrays.Length];
                for (int i = 0; i < arrays.Length; ++i) _h[i] = GCHandle.Alloc(arrays[i], GCHandleType.Pinned);
            }
            public IntPtr this[int i] { get { return _h[i].AddrOfPinnedObject(); } }
            public void Dispose() { foreach (var h in _h) h.Free(); }
        }

        // ------------------------------------------------ card acquisition
        public CardRecord GetCard(int timeout = 60, int appType = 0, string date = null,
                                  Func<bool> cancel = null, bool packed = false)
        {
            short t = Short(timeout, "timeout"), a = Short(appType, "appType", 0, 3);
            byte[] d = Date(date, "date", "yyyyMMdd");
            byte[][] outs = { new byte[81], new byte[41], new byte[20], new byte[31], new byte[61] };
            var cb = new Callback(cancel);
            var pins = new Pins(d, outs[0], outs[1], outs[2], outs[3], outs[4]);
            var rec = new CardRecord();
            try
            {
                if (packed)
                {
                    var req = new PPCardRequestPacked { wVersion = Native.CardRequestPackedVersion, iTimeout = t,
                        pfnAbort = cb.Pointer, iAppType = a, pszDate = pins[0], pszTrack1 = pins[1],
                        pszTrack2 = pins[2], pszPan = pins[3], pszName = pins[4], pszTrack1Disc = pins[5] };
                    cb.Done(Native.PP_iGetCardPacked(ref req), "PP_iGetCard");
                    rec.CardType = req.iCardType; rec.VerifyFlags = (ushort)req.wVerifyFlags;
                    rec.AppCode = (ushort)req.wAppCode; rec.AppType = req.iAppType; rec.PurseByte = req.bPurseByte;
                }
                else
                {
                    var req = new PPCardRequest { wVersion = Native.CardRequestVersion, iTimeout = t,
                        pfnAbort = cb.Pointer, iAppType = a, pszDate = pins[0], pszTrack1 = pins[1],
                        pszTrack2 = pins[2], pszPan = pins[3], pszName = pins[4], pszTrack1Disc = pins[5] };
                    cb.Done(Native.PP_iGetCard(ref req), "PP_iGetCard");
                    rec.CardType = req.iCardType; rec.VerifyFlags = (ushort)req.wVerifyFlags;
                    rec.AppCode = (ushort)req.wAppCode; rec.AppType = req.iAppType; rec.PurseByte = req.bPurseByte;
                }
            }
            finally { pins.Dispose(); }
            rec.Track1 = Decode(outs[0]); rec.Track2 = Decode(outs[1]); rec.Pan = Decode(outs[2]);
            rec.Name = Decode(outs[3]); rec.Track1Disc = Decode(outs[4]);
            return rec;
        }

        // ------------------------------------------------- magnetic stripe
        public void MagCardWait(int timeout = 0, Func<bool> cancel = null)
        {
            short t = Short(timeout, "timeout");
            var cb = new Callback(cancel);
            cb.Done(Native.PP_iMagCardWait(t, cb.Pointer), "PP_iMagCardWait");
        }

        public string MagCardRead(int track)
        {
            byte[] output = new byte[TrackBuffer];
            Check(Native.PP_iMagCardRead(Short(track, "track"), TrackBuffer, output), "PP_iMagCardRead");
            return Decode(output);
        }

        // ------------------------------------------------ smart-card slots
        public void ScPower(int slot, bool on = true)
        {
            Check(Native.PP_iSCPower(Short(slot, "slot"), (short)(on ? 0 : 2)), "PP_iSCPower");
        }

        public byte[] ScCapabilities(int slot, int tag)
        {
            short s = Short(slot, "slot");
            if (tag < 0 || tag > 0xFFFF) throw new PadrixArgumentException("tag: " + tag + " is outside 0..65535", "tag");
            short tg = unchecked((short)tag);
            byte[] output = new byte[CapabilityMax];
            short n;
            Check(Native.PP_iSCGetCapabilities(s, tg, out n, output), "PP_iSCGetCapabilities");
            return Take(output, n);
        }

        public byte[] ScTransmit(int slot, byte[] apdu)
        {
            short s = Short(slot, "slot");
            byte[] cmd = Bytes(apdu, "apdu", ApduMin, ApduMax);
            byte[] rsp = new byte[ResponseMax];
            short n = ResponseMax;
            Check(Native.PP_iSCTransmit(s, (short)cmd.Length, cmd, ref n, rsp), "PP_iSCTransmit");
            return Take(rsp, n);
        }

        static byte[] Take(byte[] buffer, short n)
        {
            int len = Math.Max(0, Math.Min((int)n, buffer.Length));
            byte[] r = new byte[len];
            Array.Copy(buffer, r, len);
            return r;
        }

        public void RemoveCard(string message = null, int seconds = 2)
        {
            Check(Native.PP_iRemoveCard(Text(message, "message", DisplayMax, true), Short(seconds, "seconds")),
                  "PP_iRemoveCard");
        }

        // ------------------------------------------------------------ purse
        public uint VcCheckPurse(string text = null)
        {
            uint balance;
            Check(Native.PP_iVCCheckPurse(Text(text, "text", DisplayMax, true), out balance), "PP_iVCCheckPurse");
            return balance;
        }

        public int VcBlackList()
        {
            short flag;
            Check(Native.PP_iVCBlackList(out flag), "PP_iVCBlackList");
            return flag;
        }

        public DebitResult VcDebit(long amount, int terminal = 1, string date = null, int timeout = 30,
                                   Func<bool> cancel = null)
        {
            if (amount < 1 || amount > uint.MaxValue)
                throw new PadrixArgumentException("amount: " + amount + " is outside 1.." + uint.MaxValue, "amount");
            short w = Short(terminal, "terminal"), t = Short(timeout, "timeout");
            byte[] d = Date(date, "date", "yyyyMMddHHmmss");
            byte[] record = new byte[DebitRecordSize];
            var cb = new Callback(cancel);
            var pins = new Pins(d, record);
            PPDebitRequest req;
            short r;
            try
            {
                req = new PPDebitRequest { wSize = Native.DebitRequestSize, iTimeout = t, pfnAbort = cb.Pointer,
                    ulAmount = (uint)amount, wTerminal = w, pszDate = pins[0], pbRecord = pins[1] };
                r = cb.Done(Native.PP_iVCDebit(ref req), "PP_iVCDebit");
            }
            finally { pins.Dispose(); }
            if (r > 0) return new DebitResult { Record = new byte[0], Completion = req.wCompletion, Key = r };
            return new DebitResult { Record = record, Signature = req.wSignature != 0, Completion = req.wCompletion };
        }

        public void VcShowBalance() { Check(Native.PP_iVCShowBalance(), "PP_iVCShowBalance"); }

        /// <summary>The next log line (trailing blanks removed), null after the last.</summary>
        public string VcReadLog()
        {
            byte[] line = new byte[LogBuffer];
            short r = Native.PP_iVCReadLog(line);
            if (r == Results.PP_E_NO_MORE_LOG) return null;
            Check(r, "PP_iVCReadLog");
            return Decode(line).TrimEnd(' ');
        }

        public List<string> VcLog()
        {
            var lines = new List<string>();
            for (string l = VcReadLog(); l != null; l = VcReadLog()) lines.Add(l);
            return lines;
        }

        public void VcGetCardInfo(out string pan, out string name)
        {
            byte[] p = new byte[20], n = new byte[31];
            Check(Native.PP_iVCGetCardInfo(p, n), "PP_iVCGetCardInfo");
            pan = Decode(p);
            name = Decode(n);
        }

        public string VcGetSamInfo()
        {
            byte[] output = new byte[SamInfoSize + 1];
            Check(Native.PP_iVCGetSamInfo(output), "PP_iVCGetSamInfo");
            return Latin1.GetString(output, 0, SamInfoSize);
        }

        public uint VcGetBalance()
        {
            uint balance;
            Check(Native.PP_iVCGetBalance(out balance), "PP_iVCGetBalance");
            return balance;
        }

        // ------------------------------------------------ EMV online payment
        const int EmvDataStart = 1024, EmvDataMax = short.MaxValue, IssuerDataMax = 1024;

        /// <summary>PP_iEmvSetTransaction: the next chip acquisition's amount (minor unit), type
        /// (0x00 goods, 0x01 cash, 0x09 cashback, 0x20 refund), cashback part, ISO 4217
        /// currency number, exponent and time ("hhmmss", the library's clock when null).</summary>
        public void EmvSetTransaction(long amount, int type = 0x00, long amountOther = 0, int currency = 986,
                                      int exponent = 2, string time = null)
        {
            if (amount < 0 || amount > uint.MaxValue)
                throw new PadrixArgumentException("amount: " + amount + " is outside 0.." + uint.MaxValue, "amount");
            if (amountOther < 0 || amountOther > uint.MaxValue)
                throw new PadrixArgumentException("amountOther: outside 0.." + uint.MaxValue, "amountOther");
            short t = Short(type, "type", 0, 0xFF), c = Short(currency, "currency"), e = Short(exponent, "exponent");
            byte[] tm = Text(time, "time", 6, true);
            Check(Native.PP_iEmvSetTransaction(t, (uint)amount, (uint)amountOther, c, e, tm), "PP_iEmvSetTransaction");
        }

        /// <summary>PP_iEmvGetData: the transaction's data objects by tag, in the order
        /// asked (the library's default list when tags is null).</summary>
        public Dictionary<int, byte[]> EmvGetData(int[] tags = null)
        {
            var wanted = new List<byte>();
            if (tags != null)
                foreach (int tag in tags)
                {
                    if (tag <= 0 || tag > 0xFFFFFF) throw new PadrixArgumentException("tags: " + tag + " is not a BER tag", "tags");
                    for (int shift = 16; shift >= 0; shift -= 8)
                        if ((tag >> shift) != 0) wanted.Add((byte)(tag >> shift));
                }
            if (wanted.Count > short.MaxValue) throw new PadrixArgumentException("tags: too many", "tags");
            byte[] asked = wanted.Count > 0 ? wanted.ToArray() : null;
            int size = EmvDataStart;
            for (;;)
            {
                byte[] output = new byte[size];
                short n = (short)size;
                short r = Native.PP_iEmvGetData(asked, (short)wanted.Count, output, ref n);
                if (r == -7 && size < EmvDataMax && n > size) { size = n; continue; }
                Check(r, "PP_iEmvGetData");
                return Tlv.Parse(Take(output, n));
            }
        }

        /// <summary>PP_iEmvComplete: the issuer's answer to the card: outcome 1 approved, 2
        /// declined, 3 not reached; the response code (two characters); the issuer's chip data.</summary>
        public void EmvComplete(int outcome, string arc = null, byte[] issuerData = null)
        {
            short o = Short(outcome, "outcome", 1, 3);
            byte[] a = Text(arc, "arc", 2, true);
            if (a != null && a.Length != 3) throw new PadrixArgumentException("arc: two characters", "arc");
            byte[] d = issuerData == null ? null : Bytes(issuerData, "issuerData", 0, IssuerDataMax);
            Check(Native.PP_iEmvComplete(o, a, d != null && d.Length > 0 ? d : null, (short)(d == null ? 0 : d.Length)),
                  "PP_iEmvComplete");
        }

        // ------------------------------------------------------ failure texts
        /// <summary>PP_pszResultText: the library's name and meaning of a result code.</summary>
        public static string ResultText(int number)
        {
            IntPtr p = Native.PP_pszResultText(Short(number, "number"));
            return p == IntPtr.Zero ? "" : Marshal.PtrToStringAnsi(p);
        }

        /// <summary>PP_pszLastError: the library's line on its last failed call ("" when the
        /// library has no such export).</summary>
        public static string LastError()
        {
            try
            {
                IntPtr p = Native.PP_pszLastError();
                return p == IntPtr.Zero ? "" : Marshal.PtrToStringAnsi(p);
            }
            catch (EntryPointNotFoundException) { return ""; }
        }
    }
}
