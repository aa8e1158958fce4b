#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "parcelo: the OrvixParcelo client without a window.\n";
    return 0;
}
