// The benchmark listing with iText 5 drawing directly on the page (no table layout), an
// embedded TrueType font. Same pages as report_prepare_bench --listado.
//   java -cp itext5.jar:. Listado ROWS OUT.pdf FONT.ttf
import com.itextpdf.text.Document;
import com.itextpdf.text.Element;
import com.itextpdf.text.PageSize;
import com.itextpdf.text.Phrase;
import com.itextpdf.text.pdf.BaseFont;
import com.itextpdf.text.pdf.PdfContentByte;
import com.itextpdf.text.pdf.PdfWriter;
import java.io.FileOutputStream;
import java.time.LocalDate;
import java.time.format.DateTimeFormatter;

public class Listado {
  static final int ROWS_PER_PAGE = 54;

  static void text(PdfContentByte cb, int align, String s, float x, float y) {
    cb.showTextAligned(align, s, x, y, 0);
  }

  public static void main(String[] args) throws Exception {
    int rows = Integer.parseInt(args[0]);
    int pages = (rows + ROWS_PER_PAGE - 1) / ROWS_PER_PAGE;
    Document doc = new Document(PageSize.A4);
    PdfWriter writer = PdfWriter.getInstance(doc, new FileOutputStream(args[1]));
    doc.open();
    BaseFont font = BaseFont.createFont(args[2], BaseFont.IDENTITY_H, BaseFont.EMBEDDED);
    DateTimeFormatter dmy = DateTimeFormatter.ofPattern("dd/MM/yyyy");
    LocalDate start = LocalDate.of(2010, 1, 1);
    double total = 0;
    int row = 0;
    for (int p = 0; p < pages; ++p) {
      if (p > 0) doc.newPage();
      PdfContentByte cb = writer.getDirectContent();
      float top = PageSize.A4.getHeight() - 28;
      cb.beginText();
      cb.setFontAndSize(font, 10);
      text(cb, Element.ALIGN_LEFT, "Listado de empleados", 28, top - 12);
      text(cb, Element.ALIGN_RIGHT, "Página " + (p + 1) + " de " + pages, 567, top - 12);
      float y = top - 50;
      text(cb, Element.ALIGN_LEFT, "Código", 28, y);
      text(cb, Element.ALIGN_LEFT, "Nombre", 88, y);
      text(cb, Element.ALIGN_LEFT, "Salario", 328, y);
      for (int r = 0; r < ROWS_PER_PAGE && row < rows; ++r, ++row) {
        y -= 13.5f;
        double salary = 1000000.0 + 1000 * (row % 50);
        total += salary;
        text(cb, Element.ALIGN_LEFT, Integer.toString(1000 + row), 28, y);
        text(cb, Element.ALIGN_LEFT, "APELLIDO " + (row % 89) + " NOMBRE " + (row % 97), 88, y);
        text(cb, Element.ALIGN_RIGHT, String.format("%,.2f", salary), 418, y);
        text(cb, Element.ALIGN_LEFT, start.plusDays(row % 4000).format(dmy), 418, y);
        text(cb, Element.ALIGN_RIGHT, Integer.toString(row + 1), 567, y);
      }
      if (row == rows) text(cb, Element.ALIGN_LEFT, String.format("Total: %,.2f", total), 28, y - 16);
      text(cb, Element.ALIGN_LEFT, "Usuario: ADMIN", 28, 40);
      cb.endText();
      cb.moveTo(28, top - 53);
      cb.lineTo(418, top - 53);
      cb.stroke();
    }
    doc.close();
  }
}
