// Validates XML files against a schema with the JDK's javax.xml.validation: for each file prints
// VALID, INVALID and the first problem (warnings count as problems), or ERROR when it cannot be
// read; with several files each line begins with its file's name and a tab. The schema is read
// once; each file gets a validator of its own. Exit 0 when every file is valid, 1 otherwise, 2 usage.
import java.io.File;
import java.io.IOException;
import javax.xml.XMLConstants;
import javax.xml.transform.stream.StreamSource;
import javax.xml.validation.Schema;
import javax.xml.validation.SchemaFactory;
import javax.xml.validation.Validator;
import org.xml.sax.ErrorHandler;
import org.xml.sax.SAXException;
import org.xml.sax.SAXParseException;

public final class XsdValidator {
    // "VALID", or "INVALID " and the first problem.
    static String validate(Schema schema, String file) throws Exception {
        Validator validator = schema.newValidator();
        validator.setProperty(XMLConstants.ACCESS_EXTERNAL_DTD, "");
        validator.setProperty(XMLConstants.ACCESS_EXTERNAL_SCHEMA, "");
        validator.setErrorHandler(new ErrorHandler() {
            public void warning(SAXParseException e) throws SAXException { throw e; }
            public void error(SAXParseException e) throws SAXException { throw e; }
            public void fatalError(SAXParseException e) throws SAXException { throw e; }
        });
        try {
            validator.validate(new StreamSource(new File(file)));
            return "VALID";
        } catch (SAXException e) {
            return "INVALID " + e.getMessage();
        } catch (IOException e) {
            return "ERROR " + e;
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length < 2) {
            System.err.println("usage: XsdValidator schema.xsd document.xml...");
            System.exit(2);
        }
        SchemaFactory factory = SchemaFactory.newInstance(XMLConstants.W3C_XML_SCHEMA_NS_URI);
        factory.setProperty(XMLConstants.ACCESS_EXTERNAL_DTD, "");
        factory.setProperty(XMLConstants.ACCESS_EXTERNAL_SCHEMA, "file");
        Schema schema = factory.newSchema(new File(args[0]));
        boolean all = true;
        for (int f = 1; f < args.length; f++) {
            String verdict = validate(schema, args[f]);
            System.out.println((args.length > 2 ? args[f] + "\t" : "") + verdict);
            all &= verdict.equals("VALID");
        }
        System.out.flush();
        System.exit(all ? 0 : 1);
    }
}
