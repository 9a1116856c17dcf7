import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;

/**
 * Prints how Java's own decoder of a charset reads every sequence of one or two bytes.
 *
 *   CharsetTable CHARSET
 *
 * One line per sequence that reads as exactly one character: the bytes in hexadecimal, a space
 * and the code point ("815C 2014"). A sequence of two bytes is tried only when its first byte is
 * no character on its own. Sequences the decoder refuses are not printed.
 */
public final class CharsetTable {
    public static void main(String[] args) {
        if (args.length != 1) {
            System.err.println("usage: CharsetTable CHARSET");
            System.exit(2);
        }
        Charset charset = Charset.forName(args[0]);
        StringBuilder out = new StringBuilder();
        boolean[] single = new boolean[256];
        for (int b = 0; b < 256; b++) single[b] = print(charset, new byte[] {(byte) b}, out);
        for (int lead = 0; lead < 256; lead++) {
            if (single[lead]) continue;
            for (int trail = 0; trail < 256; trail++) print(charset, new byte[] {(byte) lead, (byte) trail}, out);
        }
        System.out.print(out);
        System.out.flush();
    }

    // Appends the line of `bytes` when they read as one character; true then.
    static boolean print(Charset charset, byte[] bytes, StringBuilder out) {
        CharsetDecoder decoder = charset.newDecoder()
            .onMalformedInput(CodingErrorAction.REPORT)
            .onUnmappableCharacter(CodingErrorAction.REPORT);
        String text;
        try {
            CharBuffer chars = decoder.decode(ByteBuffer.wrap(bytes));
            text = chars.toString();
        } catch (CharacterCodingException e) {
            return false;
        }
        if (text.codePointCount(0, text.length()) != 1) return false;
        for (byte b : bytes) out.append(String.format("%02X", b & 0xff));
        out.append(String.format(" %04X%n", text.codePointAt(0)));
        return true;
    }
}
