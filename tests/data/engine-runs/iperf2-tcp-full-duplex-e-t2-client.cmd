side=client port=15892 cmd=iperf -c 127.0.0.1 -p 15892 -e -i 1 --full-duplex -t 2
exit=0
