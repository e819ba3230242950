// The exports of PADRIX.DLL / libpadrix.so.1 and the host records, declared
// for P/Invoke. The records are sequential layouts of the same fields in the
// same order as padrix.h, so the marshaler gives them the sizes of the
// header on each target: 44/41, 32/30 and 32 bytes in a 32-bit process,
// 80/69, 64/54 and 48 bytes in a 64-bit one (the packed forms with Pack = 1).
// On 32-bit Windows every export and the callback are __stdcall; elsewhere
// StdCall is the platform's only convention and the attribute changes nothing.

using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Padrix
{
    /// <summary>Host abort callback: non-zero asks the library to abandon the current wait.</summary>
    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    public delegate short AbortCallback();

    [StructLayout(LayoutKind.Sequential)]
    public struct PPCardRequest
    {
        public short wVersion;
        public short iTimeout;
        public AbortCallback pfnAbort;
        public short iAppType;
        public IntPtr pszDate;
        public IntPtr pszTrack1;
        public IntPtr pszTrack2;
        public IntPtr pszPan;
        public IntPtr pszName;
        public IntPtr pszTrack1Disc;
        public short iCardType;
        public short wVerifyFlags;
        public short wAppCode;
        public byte bPurseByte;
    }

    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct PPCardRequestPacked
    {
        public short wVersion;
        public short iTimeout;
        public AbortCallback pfnAbort;
        public short iAppType;
        public IntPtr pszDate;
        public IntPtr pszTrack1;
        public IntPtr pszTrack2;
        public IntPtr pszPan;
        public IntPtr pszName;
        public IntPtr pszTrack1Disc;
        public short iCardType;
        public short wVerifyFlags;
        public short wAppCode;
        public byte bPurseByte;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct PPPinRequest
    {
        public short wVersion;
        public short iTimeout;
        public IntPtr pszPrompt;
        public AbortCallback pfnAbort;
        public IntPtr pszPan;
        public IntPtr pReserved;
        public short wKeyIndex;
        public IntPtr pbKeyData;
        public IntPtr pbPinBlock;
    }

    /// <summary>Packed PIN record: the prompt comes before the time-out.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct PPPinRequestPacked
    {
        public short wVersion;
        public IntPtr pszPrompt;
        public short iTimeout;
        public AbortCallback pfnAbort;
        public IntPtr pszPan;
        public IntPtr pReserved;
        public short wKeyIndex;
        public IntPtr pbKeyData;
        public IntPtr pbPinBlock;
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct PPDebitRequest
    {
        public short wSize;
        public short iTimeout;
        public AbortCallback pfnAbort;
        public uint ulAmount;
        public short wTerminal;
        public IntPtr pszDate;
        public IntPtr pbRecord;
        public short wSignature;
        public short wCompletion;
        public uint ulReserved;
    }

    /// <summary>The exports, by name. Texts go in as 8-bit strings (byte arrays
    /// ending in 0), so the marshaler never converts them.</summary>
    public static class Native
    {
        // On Linux Mono maps this name to libpadrix.so.1 (Padrix.Net.dll.config).
        public const string Library = "PADRIX.DLL";
        const CallingConvention Cc = CallingConvention.StdCall;

        public const short CardRequestVersion = 44, CardRequestPackedVersion = 41;
        public const short PinRequestVersion = 32, PinRequestPackedVersion = 30;
        public const short DebitRequestSize = 32;

        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iOpen();
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iClose();
        [DllImport(Library, CallingConvention = Cc)] public static extern IntPtr PP_pszIdentification();
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iDisplay(byte[] text);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iGetPIN(ref PPPinRequest r);
        [DllImport(Library, CallingConvention = Cc, EntryPoint = "PP_iGetPIN")]
        public static extern short PP_iGetPINPacked(ref PPPinRequestPacked r);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iGetCard(ref PPCardRequest r);
        [DllImport(Library, CallingConvention = Cc, EntryPoint = "PP_iGetCard")]
        public static extern short PP_iGetCardPacked(ref PPCardRequestPacked r);
        [DllImport(Library, CallingConvention = Cc)]
        public static extern short PP_iGetString(byte[] prompt, short maxLen, short timeout, int entryFlag,
                                                 AbortCallback abort, byte[] output);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iWaitKey(short timeout, AbortCallback abort);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iMagCardWait(short timeout, AbortCallback abort);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iMagCardRead(short track, short size, byte[] output);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iSCPower(short slot, short mode);
        [DllImport(Library, CallingConvention = Cc)]
        public static extern short PP_iSCGetCapabilities(short slot, short tag, out short length, byte[] output);
        [DllImport(Library, CallingConvention = Cc)]
        public static extern short PP_iSCTransmit(short slot, short cmdLen, byte[] cmd, ref short rspLen, byte[] rsp);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iRemoveCard(byte[] message, short seconds);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iVCCheckPurse(byte[] text, out uint balance);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iVCBlackList(out short flag);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iVCDebit(ref PPDebitRequest r);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iVCShowBalance();
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iVCReadLog(byte[] line);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iVCGetCardInfo(byte[] pan, byte[] name);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iVCGetSamInfo(byte[] output);
        [DllImport(Library, CallingConvention = Cc)] public static extern short PP_iVCGetBalance(out uint balance);

        // EMV online payment (ordinals 21-23) and the failure texts (24, 25): a
        // library without them gives EntryPointNotFoundException at the call.
        [DllImport(Library, CallingConvention = Cc)]
        public static extern short PP_iEmvSetTransaction(short type, uint amount, uint amountOther, short currency,
                                                         short exponent, byte[] time);
        [DllImport(Library, CallingConvention = Cc)]
        public static extern short PP_iEmvGetData(byte[] tags, short tagsLen, byte[] output, ref short outLen);
        [DllImport(Library, CallingConvention = Cc)]
        public static extern short PP_iEmvComplete(short outcome, byte[] arc, byte[] issuerData, short issuerDataLen);
        [DllImport(Library, CallingConvention = Cc)] public static extern IntPtr PP_pszResultText(short result);
        [DllImport(Library, CallingConvention = Cc)] public static extern IntPtr PP_pszLastError();

        // ------------------------------------------------ finding the library
        [DllImport("kernel32", SetLastError = true, CharSet = CharSet.Unicode)]
        static extern IntPtr LoadLibraryW(string path);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen(string path, int mode);

        static bool s_loaded;

        /// <summary>Loads the library that matches the process before the first call:
        /// PADRIX_LIB when set; on Windows otherwise x64\PADRIX.DLL or x86\PADRIX.DLL
        /// beside the program (64-bit or 32-bit process), else PADRIX.DLL as Windows
        /// finds it. The exports then bind to the module already loaded.</summary>
        public static void Load()
        {
            if (s_loaded) return;
            s_loaded = true;
            string env = Environment.GetEnvironmentVariable("PADRIX_LIB");
            bool windows = Path.DirectorySeparatorChar == '\\';
            if (windows)
            {
                string dir = AppDomain.CurrentDomain.BaseDirectory;
                string own = Path.Combine(Path.Combine(dir, IntPtr.Size == 8 ? "x64" : "x86"), "PADRIX.DLL");
                string path = !string.IsNullOrEmpty(env) ? env : File.Exists(own) ? own : null;
                if (path != null && LoadLibraryW(path) == IntPtr.Zero)
                    throw new DllNotFoundException(path + " could not be loaded (a " +
                        (IntPtr.Size * 8) + "-bit process needs the " + (IntPtr.Size * 8) + "-bit PADRIX.DLL)");
            }
            else if (!string.IsNullOrEmpty(env))
            {
                // RTLD_NOW | RTLD_GLOBAL: the later lookup by the name libpadrix.so.1
                // finds this object by its SONAME.
                if (dlopen(env, 0x102) == IntPtr.Zero) throw new DllNotFoundException(env);
            }
        }
    }
}
