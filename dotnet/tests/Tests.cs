// Tests of Padrix.Net through the wire: the library on one side of a
// pseudo-terminal, pinpad-sim on the other (the scenarios of the Python
// binding's tests), and the record layouts against padrix.h's on every
// target. A small runner of its own: every public static method of Tests
// whose name starts with "Test" runs; the last line is "N passed, N failed".
//
// Environment: PINPAD_SIM (the simulator), PINPAD_SIM_CARDS (its card folder),
// PADRIX_VCB_DRIVER and PADRIX_VCB_TXT (the file back-office driver and its
// parameters), PADRIX_LAYOUT_DIR (the layouts of padrix.h, made by the
// compilers of each target), PADRIX_LIB (the library).

using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Security.Cryptography;
using System.Text;
using Padrix;

static class Sim
{
    public static string Env(string name)
    {
        string v = Environment.GetEnvironmentVariable(name);
        if (string.IsNullOrEmpty(v)) throw new Exception("set " + name);
        return v;
    }

    public static string Card(string name) { return Path.Combine(Env("PINPAD_SIM_CARDS"), name); }
}

/// <summary>One simulator on its own pseudo-terminal and a working directory
/// with the PADRIX.INI that names it; the current directory while it runs.</summary>
sealed class SimulatedPad : IDisposable
{
    readonly Process _proc;
    readonly string _oldDir;
    public readonly string Dir;

    public SimulatedPad(string script = null, params string[] options)
    {
        Dir = Path.Combine(Path.GetTempPath(), "padrix-net-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(Dir);
        var args = new List<string>(options) { "--record", Path.Combine(Dir, "recording.json") };
        if (script != null)
        {
            File.WriteAllText(Path.Combine(Dir, "script.json"), "{\"steps\": [" + script + "]}");
            args.Add("--script");
            args.Add(Path.Combine(Dir, "script.json"));
        }
        var info = new ProcessStartInfo(Sim.Env("PINPAD_SIM"))
        { UseShellExecute = false, RedirectStandardOutput = true, RedirectStandardError = true };
        // One command line, split again by the runtime: each argument quoted.
        info.Arguments = string.Join(" ", args.Select(a => "\"" + a.Replace("\"", "\\\"") + "\""));
        _proc = Process.Start(info);
        string device = _proc.StandardOutput.ReadLine();
        if (string.IsNullOrEmpty(device)) throw new Exception("pinpad-sim: " + _proc.StandardError.ReadToEnd());
        File.WriteAllText(Path.Combine(Dir, "PADRIX.INI"),
            "[PinPad]\nDevice=" + device + "\nSAM=1\n[Debug]\nFileName=trace.log\n");
        _oldDir = Environment.CurrentDirectory;
        Environment.CurrentDirectory = Dir;
        Environment.SetEnvironmentVariable("PADRIX_PROFILE_DIR", Dir);
    }

    public void Purse()
    {
        File.WriteAllText(Path.Combine(Dir, "PURSE.INI"), "[VCB]\nDriver32=" + Sim.Env("PADRIX_VCB_DRIVER") + "\n");
        File.Copy(Sim.Env("PADRIX_VCB_TXT"), Path.Combine(Dir, "PADRIX-VCB.TXT"));
    }

    /// <summary>Stops the simulator and gives its recording (JSON text).</summary>
    public string Stop()
    {
        if (!_proc.HasExited)
        {
            Native.PP_iClose();
            Process.Start("kill", "-TERM " + _proc.Id).WaitForExit();
            _proc.WaitForExit(10000);
        }
        string path = Path.Combine(Dir, "recording.json");
        return File.Exists(path) ? File.ReadAllText(path) : "";
    }

    public void Dispose()
    {
        Stop();
        Environment.CurrentDirectory = _oldDir;
        try { Directory.Delete(Dir, true); } catch (IOException) { }
    }
}

sealed class SkipTest : Exception
{
    public SkipTest(string why) : base(why) { }
}

static class Tests
{
    static readonly byte[] Key = Hex("1032547698BADCFE0123456789ABCDEF");
    const string Pan = "4761739001010010";
    const string Track1 = "B" + Pan + "^CARDHOLDER/TEST^30121010000000000000";
    const string Track2 = Pan + "=30121010000000000000";
    static readonly byte[] SelectPse = Hex("00A404000E315041592E5359532E444446303100");

    public static byte[] Hex(string s)
    {
        var b = new byte[s.Length / 2];
        for (int i = 0; i < b.Length; ++i) b[i] = Convert.ToByte(s.Substring(2 * i, 2), 16);
        return b;
    }

    // Two-key triple DES in ECB, computed by the openssl command apart from the simulator.
    static byte[] TripleDes(bool decrypt, byte[] key, byte[] data)
    {
        var info = new ProcessStartInfo("openssl",
            "enc -des-ede -nopad -K " + BitConverter.ToString(key).Replace("-", "") + (decrypt ? " -d" : ""))
        {
            UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true
        };
        using (var p = Process.Start(info))
        {
            p.StandardInput.BaseStream.Write(data, 0, data.Length);
            p.StandardInput.Close();
            var output = new MemoryStream();
            p.StandardOutput.BaseStream.CopyTo(output);
            p.WaitForExit();
            return output.ToArray();
        }
    }

    // The simulator's PIN block: ISO 9564 format 0 of the PIN and the card
    // number, enciphered with the session key that the key data carry under
    // master key keyIndex (sixteen bytes of that value), as 16 hex characters.
    static byte[] PinBlock(int keyIndex, byte[] key, string pin)
    {
        byte[] field = Hex(((pin.Length).ToString("X2") + pin).PadRight(16, 'F'));
        string digits = Pan.Substring(0, Pan.Length - 1);
        digits = digits.Substring(Math.Max(0, digits.Length - 12)).PadLeft(16, '0');
        byte[] pan = Hex(digits);
        var clear = new byte[8];
        for (int i = 0; i < 8; ++i) clear[i] = (byte)(field[i] ^ pan[i]);
        var master = Enumerable.Repeat((byte)keyIndex, 16).ToArray();
        byte[] session = TripleDes(true, master, key);
        byte[] block = TripleDes(false, session, clear);
        return Encoding.ASCII.GetBytes(BitConverter.ToString(block).Replace("-", ""));
    }

    static void Expect(bool ok, string what)
    {
        if (!ok) throw new Exception("expected: " + what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(what + ": expected " + expected + ", got " + actual);
    }

    static PadrixException Raises(string name, Action call)
    {
        try { call(); }
        catch (PadrixException e)
        {
            Equal(name, e.Name, "result of " + e.Function);
            return e;
        }
        throw new Exception("expected " + name + ", nothing thrown");
    }

    // ------------------------------------------------------------ scenarios
    public static void TestConnection()
    {
        using (var sim = new SimulatedPad())
        {
            using (var pad = new Pinpad())
            {
                Equal("PINPAD-SIM 1.0", pad.Identification(), "identification");
                pad.Display("PADRIX\rDOTNET");
                var e = Raises("PP_E_ALREADY_OPEN", Pinpad.OpenAgain);
                Equal((short)-5, e.Number, "number");
                Expect(e.Meaning.Length > 0, "a meaning");
            }
            Raises("PP_E_NOT_OPEN", () => Pinpad.Check(Native.PP_iDisplay(new byte[] { 0x41, 0 }), "PP_iDisplay"));
            Expect(sim.Stop().Contains("DOTNET"), "the text on the recorded screen");
        }
    }

    public static void TestKeysAndTypedString()
    {
        using (new SimulatedPad("{\"keys\": \"15\"}, {\"type\": \"4321\", \"delay_ms\": 200}"))
        using (var pad = new Pinpad())
        {
            Equal((int)'1', pad.WaitKey(5), "first key");
            Equal((int)'5', pad.WaitKey(5), "second key");
            Raises("PP_E_TIMEOUT", () => pad.WaitKey(0));
            Equal("4321", pad.GetString("CODIGO:", 8, 10), "typed string");
        }
    }

    public static void TestCancelFunctionStopsTheWaits()
    {
        using (new SimulatedPad())
        using (var pad = new Pinpad())
        {
            int calls = 0;
            var waits = new Action<Func<bool>>[] {
                c => pad.WaitKey(-1, c), c => pad.MagCardWait(-1, c), c => pad.GetString("?", 4, 0, false, c) };
            foreach (var wait in waits)
            {
                var watch = Stopwatch.StartNew();
                Raises("PP_E_CANCELLED", () => wait(() => { ++calls; return watch.ElapsedMilliseconds > 600; }));
                Expect(watch.ElapsedMilliseconds < 5000, "the wait ended soon after the cancel");
            }
            Expect(calls >= 3, "the cancel function was called");
            try
            {
                pad.WaitKey(-1, () => { throw new InvalidOperationException("from the host"); });
                throw new Exception("nothing thrown");
            }
            catch (InvalidOperationException) { }
        }
    }

    public static void TestPinEntryBothRecordForms()
    {
        foreach (bool packed in new[] { false, true })
        {
            using (new SimulatedPad("{\"pin\": \"1234\", \"delay_ms\": 100}"))
            using (var pad = new Pinpad())
            {
                byte[] block = pad.GetPin(Pan, Key, 3, "SENHA:", 10, null, packed);
                Expect(block.SequenceEqual(PinBlock(3, Key, "1234")), "the PIN block, packed " + packed);
            }
        }
    }

    public static void TestStripe()
    {
        using (new SimulatedPad("{\"swipe\": {\"track1\": \"" + Track1 + "\", \"track2\": \"" + Track2 + "\"}}"))
        using (var pad = new Pinpad())
        {
            Raises("PP_E_NO_STRIPE", () => pad.MagCardRead(2));
            pad.MagCardWait(5);
            Equal(Track1, pad.MagCardRead(1), "track 1");
            Equal(Track2, pad.MagCardRead(2), "track 2");
            Raises("PP_E_INVALID_ARG", () => pad.MagCardRead(4));
        }
    }

    public static void TestSmartCardSlots()
    {
        using (new SimulatedPad("{\"remove\": true, \"on_screen\": \"retire\", \"after_presence\": 1}",
                                "--card", Sim.Card("emv_credit_pse.json"), "--sam1", Sim.Card("sam_class01.json")))
        using (var pad = new Pinpad())
        {
            Expect(pad.ScCapabilities(0, 0x0300)[0] != 0, "a card present");
            pad.ScPower(0);
            Equal(0, (int)pad.ScCapabilities(0, 0x0304)[0], "protocol T=0");
            byte[] rsp = pad.ScTransmit(0, SelectPse);
            Expect(rsp[rsp.Length - 2] == 0x61 || rsp[rsp.Length - 2] == 0x90, "the PSE selected");
            pad.ScPower(1);
            Expect(pad.ScTransmit(1, Hex("00A4040000")).Length >= 2, "a SAM answer");
            Raises("PP_E_SLOT", () => pad.ScPower(5));
            Raises("PP_E_INVALID_ARG", () => pad.ScCapabilities(0, 0x0399));
            Raises("PP_E_INVALID_ARG", () => pad.RemoveCard("retire", 0));
            pad.ScPower(0, false);
            pad.RemoveCard("\r retire o cartao", 2);
        }
        using (new SimulatedPad(null, "--sam1", Sim.Card("sam_class01.json")))
        using (var pad = new Pinpad())
        {
            Raises("PP_E_SLOT_328", () => pad.ScPower(0));
            Raises("PP_E_SLOT_329", () => pad.ScTransmit(1, Hex("00A4040000")));
        }
    }

    public static void TestGetCardSwipeBothRecordForms()
    {
        foreach (bool packed in new[] { false, true })
        {
            using (new SimulatedPad("{\"swipe\": {\"track1\": \"" + Track1 + "\", \"track2\": \"" + Track2 +
                                    "\"}, \"on_screen\": \"passe o Cartao\", \"after_ms\": 200}"))
            using (var pad = new Pinpad())
            {
                CardRecord c = pad.GetCard(20, 0, "20260101", null, packed);
                Equal(1, c.CardType, "card type");
                Equal(Pan, c.Pan, "PAN");
                Equal("CARDHOLDER/TEST", c.Name, "name");
                Equal(Track2, c.Track2, "track 2");
            }
        }
    }

    public static void TestChipAcquisitionWithOfflinePin()
    {
        string card = File.ReadAllText(Sim.Card("emv_credit_pse.json"))
                          .Replace("000000000000000042031E031F00", "00000000000000000100");
        string dir = Path.GetTempPath();
        string cardFile = Path.Combine(dir, "padrix-net-offline-" + Guid.NewGuid().ToString("N") + ".json");
        File.WriteAllText(cardFile, card);
        try
        {
            using (var sim = new SimulatedPad("{\"insert\": \"" + cardFile + "\", \"on_screen\": \"passe o Cartao\", " +
                                              "\"after_ms\": 200}, {\"type\": \"1111\"}, {\"type\": \"1234\"}"))
            {
                using (var pad = new Pinpad())
                {
                    CardRecord c = pad.GetCard(20, 0, "20260101");
                    Equal(3, c.CardType, "card type");
                    Equal(0x0001, c.VerifyFlags, "offline PIN verified");
                    Equal(0x1010, c.AppCode, "application code");
                }
                string rec = sim.Stop();
                Equal(2, rec.Split(new[] { "\"command\": \"0020" }, StringSplitOptions.None).Length - 1, "VERIFY commands");
            }
        }
        finally { File.Delete(cardFile); }
    }

    public static void TestPurseDebit()
    {
        using (var sim = new SimulatedPad("{\"choose\": \"PURSE A\"}, {\"keys\": \"\\r\", \"on_screen\": \"Confirma\"}",
                                          "--card", Sim.Card("purse_card.json"), "--sam1", Sim.Card("purse_sam.json")))
        {
            sim.Purse();
            using (var pad = new Pinpad())
            {
                Raises("PP_E_NO_PURSE", () => pad.VcGetBalance());
                Equal(4, pad.GetCard(20, 0, "20260101").CardType, "card type");
                Equal(15000u, pad.VcGetBalance(), "balance");
                string pan, name;
                pad.VcGetCardInfo(out pan, out name);
                Expect(pan.Length > 0 && name.Length > 0, "card number and name");
                Equal(1, pad.VcBlackList(), "indication");
                Equal(15000u, pad.VcCheckPurse(), "checked balance");
                pad.VcShowBalance();
                var log = pad.VcLog();
                Equal(log.Count > 0 ? log[0] : null, pad.VcReadLog(), "the log read again from its start");
                Raises("PP_E_TOO_LONG", () => pad.VcGetSamInfo());
                DebitResult d = pad.VcDebit(1000, 7, "20260101120000");
                Expect(d.Done && !d.Signature, "debit done without signature");
                Equal(0, d.Completion, "completion");
                Expect(d.Record.Take(3).SequenceEqual(Hex("000007")), "terminal number in the record");
                // The debit ends the purse's session.
                Raises("PP_E_NO_PURSE", () => pad.VcGetBalance());
            }
        }
    }

    public static void TestSamIdentification()
    {
        using (new SimulatedPad(null, "--sam1", Sim.Card("sam_class01.json")))
        using (var pad = new Pinpad())
        {
            string info = pad.VcGetSamInfo();
            Expect(info.Length == 16 && info.All(c => "0123456789ABCDEF".IndexOf(c) >= 0), "16 hex digits: " + info);
        }
    }

    public static void TestOpenFailuresByCode()
    {
        var cases = new[] {
            new[] { "{\"kind\": \"drop\", \"command\": \"0001\", \"count\": -1}", "PP_E_NO_FRAME" },
            new[] { "{\"kind\": \"status\", \"command\": \"0001\", \"value\": 1}", "PP_E_STATUS" },
            new[] { "{\"kind\": \"status\", \"command\": \"0001\", \"value\": 306}", "PP_E_DEVICE" },
        };
        foreach (var c in cases)
        {
            using (new SimulatedPad(null, "--fault", c[0]))
                Raises(c[1], () => new Pinpad().Dispose());
        }
    }

    public static void TestEveryExportRefusesWhenClosed()
    {
        using (new SimulatedPad())
        {
            var pad = new Pinpad();
            pad.Close();
            string s1, s2;
            var calls = new Action[] {
                pad.Close, () => pad.Display("x"), () => pad.WaitKey(0), () => pad.GetString("?", 4),
                () => pad.GetPin(Pan, Key), () => pad.GetCard(1), () => pad.MagCardWait(0),
                () => pad.MagCardRead(1), () => pad.ScPower(0), () => pad.ScCapabilities(0, 0x0300),
                () => pad.ScTransmit(0, SelectPse), () => pad.RemoveCard("x", 2), () => pad.VcCheckPurse(),
                () => pad.VcBlackList(), pad.VcShowBalance, () => pad.VcReadLog(),
                () => pad.VcGetCardInfo(out s1, out s2), () => pad.VcGetSamInfo(), () => pad.VcGetBalance() };
            foreach (var call in calls) Equal((short)-6, Raises("PP_E_NOT_OPEN", call).Number, "number");
            // The debit looks for the purse first.
            Raises("PP_E_NO_PURSE", () => pad.VcDebit(100));
        }
    }

    public static void TestBadInputRefusedBeforeTheLibrary()
    {
        // The library is closed: reaching it would give PP_E_NOT_OPEN instead.
        using (new SimulatedPad())
        {
            var pad = new Pinpad();
            pad.Close();
            var bad = new Dictionary<string, Action> {
                { "display null", () => pad.Display(null) },
                { "display too long", () => pad.Display(new string('x', 151)) },
                { "display NUL", () => pad.Display("a\0b") },
                { "display not Latin-1", () => pad.Display("\u20ac") },
                { "wait_key too big", () => pad.WaitKey(40000) },
                { "get_string max 0", () => pad.GetString("?", 0) },
                { "get_pin pan null", () => pad.GetPin(null, Key) },
                { "get_pin pan too long", () => pad.GetPin(new string('1', 20), Key) },
                { "get_pin key short", () => pad.GetPin("1234", new byte[15]) },
                { "get_pin key null", () => pad.GetPin("1234", null) },
                { "get_pin prompt too long", () => pad.GetPin("1234", Key, 1, new string('x', 33)) },
                { "get_card app type", () => pad.GetCard(1, 9) },
                { "get_card date", () => pad.GetCard(1, 0, "2026-01-01") },
                { "sc_transmit short", () => pad.ScTransmit(0, new byte[2]) },
                { "sc_transmit too long", () => pad.ScTransmit(0, new byte[260]) },
                { "sc_capabilities tag", () => pad.ScCapabilities(0, -1) },
                { "vc_debit 0", () => pad.VcDebit(0) },
                { "vc_debit date", () => pad.VcDebit(100, 1, "2026") },
                { "emv amount", () => pad.EmvSetTransaction(-1) },
                { "emv time", () => pad.EmvSetTransaction(100, 0, 0, 986, 2, "1200000") },
                { "emv tag 0", () => pad.EmvGetData(new[] { 0 }) },
                { "emv outcome", () => pad.EmvComplete(4) },
                { "emv arc", () => pad.EmvComplete(1, "000") },
                { "emv issuer data", () => pad.EmvComplete(1, null, new byte[1025]) },
            };
            foreach (var b in bad)
            {
                try { b.Value(); throw new Exception(b.Key + ": nothing thrown"); }
                catch (PadrixArgumentException) { }
            }
        }
    }

    public static void TestResultTableFromTheHeader()
    {
        Equal("PP_E_TIMEOUT", Results.NameOf(-3), "name of -3");
        Equal((short)-4, Results.PP_E_CANCELLED, "constant");
        Expect(Results.Numbers.Count() >= 70, "every code of the header");
        Expect(Results.Numbers.All(n => Results.MeaningOf(n).Length > 0), "every code has a meaning");
        Equal("PP_E_UNKNOWN", new PadrixException(-31999, "PP_iOpen").Name, "unknown code");
    }

    /// <summary>A test of exports a library may not have yet is skipped without them.</summary>
    static bool Exported(Action probe)
    {
        try { probe(); }
        catch (EntryPointNotFoundException) { throw new SkipTest("the library lacks the export"); }
        catch (PadrixException) { }
        return true;
    }

    public static void TestEmvOnlinePayment()
    {
        using (var sim = new SimulatedPad("{\"pin\": \"1234\", \"delay_ms\": 200}",
                                          "--card", Sim.Card("emv_credit_pse.json"), "--sam1", Sim.Card("sam_class01.json")))
        using (var pad = new Pinpad())
        {
            if (!Exported(() => pad.EmvGetData())) return;
            Raises("PP_E_NO_TRANSACTION", () => pad.EmvGetData());
            pad.EmvSetTransaction(1234, 0x00, 0, 986, 2, "101500");
            Equal(3, pad.GetCard(20, 0, "20260101").CardType, "card type");
            var data = pad.EmvGetData();
            Expect(data[0x9F02].SequenceEqual(Hex("000000001234")), "amount 9F02");
            Expect(data[0x5F2A].SequenceEqual(Hex("0986")), "currency 5F2A");
            Equal(8, data[0x9F26].Length, "cryptogram length");
            Equal(2, pad.EmvGetData(new[] { 0x9F02, 0x9F37 }).Count, "tags asked for");
            pad.EmvComplete(1, "00");
            Raises("PP_E_NO_TRANSACTION", () => pad.EmvComplete(1));
            Equal(0x40, pad.EmvGetData(new[] { 0x9F27 })[0x9F27][0] & 0xC0, "a TC after the approval");
        }
        // Issuer not reached: the default action, an AAC for this card.
        using (new SimulatedPad("{\"pin\": \"1234\", \"delay_ms\": 200}",
                                "--card", Sim.Card("emv_credit_pse.json"), "--sam1", Sim.Card("sam_class01.json")))
        using (var pad = new Pinpad())
        {
            pad.EmvSetTransaction(500);
            pad.GetCard(20, 0, "20260101");
            Raises("PP_E_DECLINED", () => pad.EmvComplete(3));
        }
    }

    public static void TestResultTextAndLastError()
    {
        if (!Exported(() => Pinpad.ResultText(0))) return;
        Expect(Pinpad.ResultText(-11).StartsWith("PP_E_LINK"), "the text of -11");
        string dir = Path.Combine(Path.GetTempPath(), "padrix-net-" + Guid.NewGuid().ToString("N"));
        Directory.CreateDirectory(dir);
        string old = Environment.CurrentDirectory;
        try
        {
            Environment.CurrentDirectory = dir;
            File.WriteAllText("PADRIX.INI", "[PinPad]\nDevice=" + dir + "/no-such-device\n");
            var e = Raises("PP_E_LINK", () => new Pinpad().Dispose());
            Expect(e.Detail.Contains("no-such-device"), "the last error names the device: " + e.Detail);
        }
        finally
        {
            Environment.CurrentDirectory = old;
            Directory.Delete(dir, true);
        }
    }

    public static void TestTlvByTag()
    {
        var d = Tlv.Parse(Hex("770E8202180094080801020010010200" + "5F208103414243"));
        Expect(d[0x82].SequenceEqual(Hex("1800")) && d[0x94].Length == 8 && d[0x5F20].Length == 3, "tags");
        try { Tlv.Parse(Hex("9F0206000000")); throw new Exception("a cut value accepted"); }
        catch (FormatException) { }
    }

    // -------------------------------------------------------------- layouts
    static readonly Type[] Records = {
        typeof(PPCardRequest), typeof(PPCardRequestPacked), typeof(PPPinRequest),
        typeof(PPPinRequestPacked), typeof(PPDebitRequest) };

    /// <summary>Size, then each field's offset, of every record, as this process's marshaler lays them out.</summary>
    static List<int> MarshalLayout()
    {
        var v = new List<int>();
        foreach (Type t in Records)
        {
            v.Add(Marshal.SizeOf(t));
            foreach (FieldInfo f in Fields(t)) v.Add((int)Marshal.OffsetOf(t, f.Name));
        }
        return v;
    }

    static FieldInfo[] Fields(Type t)
    {
        return t.GetFields(BindingFlags.Instance | BindingFlags.Public).OrderBy(f => f.MetadataToken).ToArray();
    }

    /// <summary>The sequential layout of the declared fields for a pointer size:
    /// what the marshaler gives in a process of that size.</summary>
    static List<int> SequentialLayout(int pointer)
    {
        var v = new List<int>();
        foreach (Type t in Records)
        {
            int pack = t.StructLayoutAttribute.Pack == 0 ? 8 : t.StructLayoutAttribute.Pack;
            int offset = 0, align = 1;
            var offsets = new List<int>();
            foreach (FieldInfo f in Fields(t))
            {
                Type ft = f.FieldType;
                int size = ft == typeof(IntPtr) || typeof(Delegate).IsAssignableFrom(ft) ? pointer : Marshal.SizeOf(ft);
                int a = Math.Min(size, pack);
                offset = (offset + a - 1) / a * a;
                offsets.Add(offset);
                offset += size;
                align = Math.Max(align, a);
            }
            v.Add((offset + align - 1) / align * align);
            v.AddRange(offsets);
        }
        return v;
    }

    static List<int> HeaderLayout(string target)
    {
        byte[] raw = File.ReadAllBytes(Path.Combine(Sim.Env("PADRIX_LAYOUT_DIR"), "layout-" + target + ".bin"));
        var v = new List<int>();
        int count = BitConverter.ToInt32(raw, 0);
        for (int i = 1; i <= count; ++i) v.Add(BitConverter.ToInt32(raw, 4 * i));
        return v;
    }

    static void SameLayout(List<int> header, List<int> declared, string what)
    {
        Equal(header.Count, declared.Count, what + ": number of sizes and offsets");
        for (int i = 0; i < header.Count; ++i)
            if (header[i] != declared[i])
                throw new Exception(what + ": value " + i + " is " + declared[i] + ", padrix.h says " + header[i]);
    }

    public static void TestRecordLayoutsEqualTheHeaders()
    {
        List<int> real = MarshalLayout();
        Expect(IntPtr.Size == 8, "a 64-bit process");
        SameLayout(HeaderLayout("linux64"), real, "64-bit Linux (the marshaler)");
        SameLayout(SequentialLayout(8), real, "the sequential layout for 8-byte pointers");
        SameLayout(HeaderLayout("win64"), SequentialLayout(8), "64-bit Windows");
        SameLayout(HeaderLayout("win32"), SequentialLayout(4), "32-bit Windows");
        Equal(44, HeaderLayout("win32")[0], "PPCardRequest on 32-bit Windows");
    }

    // --------------------------------------------------------------- runner
    static int Main(string[] args)
    {
        int passed = 0, failed = 0, skipped = 0;
        foreach (MethodInfo m in typeof(Tests).GetMethods(BindingFlags.Public | BindingFlags.Static)
                     .Where(m => m.Name.StartsWith("Test")).OrderBy(m => m.MetadataToken))
        {
            if (args.Length > 0 && !args.Contains(m.Name)) continue;
            var watch = Stopwatch.StartNew();
            try
            {
                m.Invoke(null, null);
                ++passed;
                Console.WriteLine("ok    {0} ({1} ms)", m.Name, watch.ElapsedMilliseconds);
            }
            catch (TargetInvocationException e) when (e.InnerException is SkipTest)
            {
                ++skipped;
                Console.WriteLine("skip  {0}: {1}", m.Name, e.InnerException.Message);
            }
            catch (TargetInvocationException e)
            {
                ++failed;
                Console.WriteLine("FAIL  {0}: {1}", m.Name, e.InnerException);
            }
        }
        Console.WriteLine("{0} passed, {1} failed, {2} skipped", passed, failed, skipped);
        return failed == 0 ? 0 : 1;
    }
}
